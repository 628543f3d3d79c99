#pragma once
#include <string>
#include <string_view>

#include "commands/host.hpp"
#include "platform/target.hpp"

namespace qs::app {

// The origin under which the window serves its embedded pages (per system). It keys the pages'
// local storage (sessions, settings, play time), so it never changes once released.
using platform::target::kEntryPage;
using platform::target::kPageHost;
using platform::target::kPageOrigin;
using platform::target::kPageScheme;

// The parts of an address the window rules look at. The web view hands over addresses it has
// already normalised (lower-case scheme and host), so a small split is enough here.
struct UrlParts {
    bool valid = false;
    std::string scheme;  // lower case
    std::string host;    // lower case, without port or brackets' contents changed
    bool has_credentials = false;
};
UrlParts split_url(std::string_view url);

// What a rule wants done with an address.
enum class Verdict {
    load,             // load it inside the window
    open_in_browser,  // keep the window where it is and open the address in the browser
    refuse,           // keep the window where it is and journal "Navigation refusée : …"
    drop,             // keep the window where it is, silently
};

struct Decision {
    Verdict verdict;
    UrlParts url;
};

// The navigation rule of the main window's top frame.
Decision navigation_rule(std::string_view url);

// The new-window rule: never a new window; http(s) addresses go to the browser.
Decision new_window_rule(std::string_view url);

// The web view asks about every navigation, frames included, without saying which frame it is
// for; only the response of a load says whether it is the top frame's. So a navigation that
// the rule would send to the browser is decided at once when the player clicked (whatever the
// frame, a click on an outside link opens the browser), and otherwise on the response: a
// frame's load goes on (the page's frame policy already limits where frames may go), a top
// frame's load is stopped and sent to the browser.
enum class Step { load, open_in_browser, refuse, wait_for_response };
Step at_navigation_start(const Decision& d, bool user_gesture);
Step at_response(const Decision& d, bool top_frame);

// Writes the journal line and asks the host to open the address when the verdict says so.
void carry_out(const Decision& d, std::string_view url, commands::Host& host);

}  // namespace qs::app
