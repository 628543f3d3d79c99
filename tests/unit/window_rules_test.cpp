/*
 * Checks the launcher's window rules as tables of inputs and expected results. navigation_rule
 * sorts an address into a verdict with its parsed scheme and host. at_navigation_start and
 * at_response turn that decision into a step, depending on a user gesture and on whether the
 * response is for the top document or a frame. new_window_rule sends web addresses to the browser,
 * and carry_out opens addresses through a recording host. The application identifier, content
 * security policy and MIME types are compared as exact strings. Under _WIN32 the page origin is
 * https on app.localhost; elsewhere it is the app scheme on localhost, and the expectations differ
 * accordingly.
 */
#include <gtest/gtest.h>

#include "main/navigation.hpp"
#include "main/window_config.hpp"
#include "support/recording_host.hpp"

namespace {

using qs::app::Step;
using qs::app::Verdict;

// One row of the navigation table: the expected verdict plus the scheme and host the decision
// reports. Scheme and host are written lowercased, without port or user info, even where the
// address is not.
struct NavCase {
    const char* url;
    Verdict verdict;
    const char* scheme;
    const char* host;
};

TEST(NavigationRule, Table) {
    const NavCase cases[] = {
        {"about:blank", Verdict::load, "about", ""},
        {"about:blank#x", Verdict::refuse, "about", ""},
        {"about:srcdoc", Verdict::refuse, "about", ""},
#ifdef _WIN32
        {"https://app.localhost/index.html", Verdict::load, "https", "app.localhost"},
        {"https://app.localhost/clicker.html?x=1#top", Verdict::load, "https", "app.localhost"},
        {"http://app.localhost/index.html", Verdict::open_in_browser, "http", "app.localhost"},
        {"app://localhost/index.html", Verdict::refuse, "app", "localhost"},
#else
        {"app://localhost/index.html", Verdict::load, "app", "localhost"},
        {"app://localhost/clicker.html?x=1#top", Verdict::load, "app", "localhost"},
        {"app://other/index.html", Verdict::refuse, "app", "other"},
        // The Windows page origin reaches the loopback here: never inside the window.
        {"https://app.localhost/index.html", Verdict::open_in_browser, "https", "app.localhost"},
#endif
        {"http://example.com/page", Verdict::open_in_browser, "http", "example.com"},
        {"http://quillstone.example/", Verdict::open_in_browser, "http", "quillstone.example"},
        {"https://example.com/", Verdict::open_in_browser, "https", "example.com"},
        {"https://quillstone.example/shop", Verdict::load, "https", "quillstone.example"},
        {"https://news.quillstone.example/a", Verdict::load, "https", "news.quillstone.example"},
        {"https://a.b.brambleton.example/x", Verdict::load, "https", "a.b.brambleton.example"},
        {"https://skyreach.example:8443/", Verdict::load, "https", "skyreach.example"},
        {"HTTPS://WWW.Quillstone.Example/", Verdict::load, "https", "www.quillstone.example"},
        {"https://evilquillstone.example/", Verdict::open_in_browser, "https",
         "evilquillstone.example"},
        {"https://quillstone.example.evil.test/", Verdict::open_in_browser, "https",
         "quillstone.example.evil.test"},
        {"https://127.0.0.1/", Verdict::open_in_browser, "https", "127.0.0.1"},
        {"https://joueur@news.quillstone.example/", Verdict::open_in_browser, "https",
         "news.quillstone.example"},
        {"https://:secret@quillstone.example/", Verdict::open_in_browser, "https",
         "quillstone.example"},
        {"http://a:b@example.com/", Verdict::open_in_browser, "http", "example.com"},
        {"mailto:contact@quillstone.example", Verdict::refuse, "mailto", ""},
        {"file:///etc/passwd", Verdict::refuse, "file", ""},
        {"data:text/html,<p>x</p>", Verdict::refuse, "data", ""},
        {"javascript:alert(1)", Verdict::refuse, "javascript", ""},
        {"ftp://user:pw@quillstone.example/f", Verdict::refuse, "ftp", "quillstone.example"},
        {"", Verdict::refuse, "", ""},
    };
    // Every row checks all three fields, with the address streamed as the failure message so a
    // broken row can be found.
    for (const auto& c : cases) {
        const auto d = qs::app::navigation_rule(c.url);
        EXPECT_EQ(d.verdict, c.verdict) << c.url;
        EXPECT_EQ(d.url.scheme, c.scheme) << c.url;
        EXPECT_EQ(d.url.host, c.host) << c.url;
    }
}

// start is the step decided when navigation begins, top is at_response for a top-level load, and
// frame is at_response for a frame load. When start cannot decide without a gesture it waits for
// the response. In these rows, every frame response loads, even for mailto, while top-level
// responses still go to the browser or get refused.
TEST(NavigationRule, FrameLoadVersusTopLevelLoad) {
    struct Case {
        const char* url;
        bool gesture;
        Step start;
        Step top;    // the response of a top-frame load
        Step frame;  // the response of a frame's load
    };
    const Case cases[] = {
        // A site address loads in the news frame and at the top alike.
        {"https://news.quillstone.example/article", false, Step::load, Step::load, Step::load},
        // Credentials never load at the top, whatever the frame question.
        {"https://joueur@quillstone.example/", false, Step::wait_for_response,
         Step::open_in_browser, Step::load},
        // A page's own embed of an outside site is not sent to the browser; a top load is.
        {"https://video.example/embed/1", false, Step::wait_for_response, Step::open_in_browser,
         Step::load},
        // A click on an outside link goes to the browser at once.
        {"https://example.com/", true, Step::open_in_browser, Step::open_in_browser, Step::load},
        {"http://example.com/", true, Step::open_in_browser, Step::open_in_browser, Step::load},
        // Other schemes are refused before anything loads.
        {"mailto:a@b.c", true, Step::refuse, Step::refuse, Step::load},
        {"about:blank", false, Step::load, Step::load, Step::load},
    };
    for (const auto& c : cases) {
        const auto d = qs::app::navigation_rule(c.url);
        // A gesture turns an outside https or http address from wait_for_response into an
        // immediate open_in_browser. The table expects no such change for site addresses or
        // about:blank.
        EXPECT_EQ(qs::app::at_navigation_start(d, c.gesture), c.start) << c.url;
        EXPECT_EQ(qs::app::at_response(d, true), c.top) << c.url;
        EXPECT_EQ(qs::app::at_response(d, false), c.frame) << c.url;
    }
}

// A new window is never opened. Web addresses go to the browser, credentials included, and
// everything else is dropped, even about:blank and the app scheme that loads inside the window.
TEST(NewWindowRule, NeverAWindowWebAddressesToTheBrowser) {
    const std::pair<const char*, Verdict> cases[] = {
        {"https://quillstone.example/shop", Verdict::open_in_browser},
        {"http://example.com/", Verdict::open_in_browser},
        {"https://user@example.com/", Verdict::open_in_browser},
        {"about:blank", Verdict::drop},
        {"mailto:a@b.c", Verdict::drop},
        {"javascript:void(0)", Verdict::drop},
        {"app://localhost/index.html", Verdict::drop},
#ifdef _WIN32
        {"https://app.localhost/index.html", Verdict::open_in_browser},
#endif
    };
    for (const auto& [url, verdict] : cases) {
        EXPECT_EQ(qs::app::new_window_rule(url).verdict, verdict) << url;
    }
}

TEST(NavigationRule, CarryOutOpensOnlyWhatGoesToTheBrowser) {
    qs::test::RecordingHost host;
    for (const char* url : {"HTTP://Example.com/Path?q=A", "mailto:a@b.c", "about:blank",
                            "https://quillstone.example/", "https://x@quillstone.example/"}) {
        qs::app::carry_out(qs::app::navigation_rule(url), url, host);
    }
    qs::app::carry_out(qs::app::new_window_rule("ftp://example.com/"), "ftp://example.com/", host);
    EXPECT_EQ(host.opened_urls(), (std::vector<std::string>{"HTTP://Example.com/Path?q=A",
                                                            "https://x@quillstone.example/"}));
}

// The identifier reverses the domain's labels, turns hyphens into underscores, prefixes a label
// that starts with a digit with an underscore, ignores a trailing dot and appends ".launcher".
// Example: "3d.example." gives labels example and 3d, and so "example._3d.launcher".
TEST(WindowConfig, ApplicationIdentifierFromTheStudioDomain) {
    const std::pair<const char*, const char*> cases[] = {
        {"quillstone.example", "example.quillstone.launcher"},
        {"studio-quillstone.fr", "fr.studio_quillstone.launcher"},
        {"3d.example.", "example._3d.launcher"},
    };
    for (const auto& [domain, id] : cases) EXPECT_EQ(qs::app::application_id(domain), id) << domain;
}

// Compared as one exact string, so directive order and spacing matter. frame-src names each site
// domain and its wildcard subdomains, the same hosts the navigation table loads.
TEST(WindowConfig, ContentSecurityPolicyDirectives) {
    EXPECT_EQ(qs::app::content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; img-src 'self' data: blob: https:; "
              "media-src 'self' blob:; connect-src 'self' https:; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-src 'self' "
              "https://quillstone.example https://*.quillstone.example "
              "https://brambleton.example https://*.brambleton.example "
              "https://skyreach.example https://*.skyreach.example");
}

// The type follows the last segment's extension, whatever its case ("WALL.JPG" is image/jpeg). A
// dot in a directory name does not count, so "assets.d/README" and a name with no extension both
// fall back to application/octet-stream. Text types carry a UTF-8 charset and binary ones do not.
TEST(WindowConfig, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"host-bridge.js", "text/javascript; charset=utf-8"},
        {"assets/evenements/calendrier.json", "application/json"},
        {"icons/128x128@2x.png", "image/png"},
        {"icons/icon.ico", "image/x-icon"},
        {"assets/WALL.JPG", "image/jpeg"},
        {"assets/fonts/Inter.woff2", "font/woff2"},
        {"assets/bgm.mp3", "audio/mpeg"},
        {"assets.d/README", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(qs::app::mime_type(path), type) << path;
}

}  // namespace
