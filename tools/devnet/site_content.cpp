/*
 * Registers the routes of a test network's website on a fake HTTP server: an article list built
 * from a fixed table, one HTML page per article, a shop page carrying a JSON feed, catch-all shop
 * pages and generated pictures. add_site_content walks kPosts once, building both the /api/posts
 * body and each /news/<slug> route. shop_feed is rebuilt on every /shop request, so its deadlines
 * stay relative to that request. Every route captures the site_down flag by value at setup, so a
 * down site answers 502 everywhere. Picture requests are still logged first, and the three picture
 * routes share one ImageLog through a shared_ptr.
 */
#include "site_content.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content.hpp"

namespace qs::devnet {
namespace {

using json = nlohmann::json;
using qs::test::LoggedRequest;
using qs::test::Reply;

std::string host_of(const std::string& url) {
    auto rest = url.substr(url.find("://") + 3);
    return rest.substr(0, rest.find('/'));
}

// Wraps a body in a minimal French HTML document and repeats the title as the h1; both strings go
// in as given.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

// ISO 8601 in UTC, `offset_s` from now.
std::string iso_from_now(long long offset_s) {
    // Negative offsets give past times, so -3600 is one hour ago; the fixed format always yields
    // 20 characters, well inside the 32-byte buffer.
    const std::time_t t = std::time(nullptr) + offset_s;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// One row of the article table; add_site_content turns it into a JSON article plus a page route,
// and the article's id is its 1-based position in kPosts.
struct Post {
    const char* slug;
    const char* title;
    const char* tag;    // empty: no tag
    const char* field;  // which text field carries the HTML
    const char* html;
    int image;     // 0 none, 1 on the site, 2 outside the network
    int days_ago;  // -1: no date
};

// The rows cover what a news reader must cope with: each of the three HTML fields, missing tags,
// pictures on the site, outside the network or absent, and two undated posts. days_ago rises down
// the table, so table order is newest first until the rotation in add_site_content.
const Post kPosts[] = {
    {"notes-de-patch-3-2", "Notes de patch 3.2", "Summit", "description",
     "<p>Équilibrage des <strong>Pokémon légendaires</strong>, nouvelles quêtes de saison et "
     "correctifs du "
     "marché. <a href=\"/news/notes-de-patch-3-2\">Lire la suite</a></p>",
     1, 0},
    {"tournoi-cobblemon-samedi", "Tournoi Cobblemon du samedi", "Événement", "description",
     "<p>Inscris ton équipe avant vendredi 20 h : trois manches, des lots en boutique pour le "
     "podium.</p>",
     2, 1},
    {"saison-hiver", "La saison d'hiver arrive sur The Summit", "Summit", "short_content",
     "<h2>Neige et glace</h2><p>Nouveaux biomes <em>gelés</em>, des Pokémon de glace plus "
     "fréquents et un "
     "village d'hiver à explorer jusqu'en mars.</p>",
     1, 2},
    {"skyreach-nouvelles-iles", "Skyreach : nouvelles îles flottantes", "Skyreach", "content",
     "<p>La phase 7 du OneBlock ajoute des îles flottantes, avec leurs minerais et leurs "
     "coffres.</p>",
     0, 3},
    {"recrutement-moderation", "Recrutement de l'équipe de modération", "", "description",
     "<p>Tu as plus de 16 ans et du temps libre le soir ? Rejoins l'équipe.</p>", 1, 5},
    {"boutique-offres-ete", "Les offres d'été sont en boutique", "Boutique", "description",
     "<p>Packs, grades et <b>-40 %</b> sur les boosters pendant une semaine.</p>", 2, 8},
    {"notes-de-patch-3-1", "Notes de patch 3.1", "Summit", "description",
     "<ul><li>Correctifs</li><li>Performances</li></ul>", 0, 12},
    {"vote-mensuel", "Vote mensuel : les récompenses", "Vote", "description",
     "<p>Vote chaque jour et gagne des clés de coffre.</p>", 1, 15},
    {"serveur-cadence", "Cadence, notre prochain serveur événementiel", "Cadence", "description",
     "<p>Un serveur de mini-jeux rythmés arrive bientôt.</p>", 0, 20},
    {"charte-communaute", "Charte de la communauté mise à jour", "", "description",
     "<p>Quelques règles précisées sur le commerce entre joueurs.</p>", 0, 30},
    {"archives-evenement", "Archives : le grand événement de lancement", "Archives", "description",
     "<p>Retour en images sur la soirée d'ouverture.</p>", 0, -1},
    {"faq-connexion", "FAQ : problèmes de connexion", "Aide", "short_content",
     "<p>Que faire quand le launcher ne se connecte pas ?</p>", 0, -1},
};

// Appends one "host path" line per picture request and reopens the file in append mode each time;
// the stream closes before the lock is released, so concurrent callers never interleave within a
// line.
class ImageLog {
  public:
    explicit ImageLog(std::filesystem::path file) : file_(std::move(file)) {}
    void add(const LoggedRequest& r) {
        std::lock_guard lock(mutex_);
        std::ofstream out(file_, std::ios::app);
        out << r.host << ' ' << r.path << '\n';
    }

  private:
    std::mutex mutex_;
    std::filesystem::path file_;
};

// Every package object carries the same seven keys whatever is passed; an empty description is
// replaced by the default delivery sentence.
json package(const std::string& name, double price, const std::string& price_text,
             const std::string& image, double discount = 0, const std::string& original = "",
             const std::string& description = "") {
    return {
        {"name", name},
        {"description", description.empty() ? "Livré en jeu en quelques secondes." : description},
        {"price", price},
        {"price_text", price_text},
        {"original_price_text", original},
        {"discount", discount},
        {"image", image}};
}

// The feed as the site writes it at the moment of the request: a flash offer ending 40 s later
// and one that ended an hour ago.
json shop_feed(const std::string& site, const std::string& skyreach, const std::string& outside) {
    const std::string shop = site + "/shop/categories/";
    // Two malformed packages follow: one with no name key at all, and one whose name is the number
    // 42 instead of a string.
    json nameless = package("", 2, "2,00 €", "");
    nameless.erase("name");
    json numbered = package("", 3, "3,00 €", "");
    numbered["name"] = 42;
    // Besides the two limited offers above, the feed holds a third that ends two days and three
    // hours ahead. It also holds a free package, a category linking to an .invalid host, a
    // javascript: picture address, a picture outside the network, one over plain http, and a price
    // text that is not money.
    return {
        {"version", 1},
        {"goal", 67.456},
        {"games",
         {{{"game", "bramble"},
           {"url", shop + "brambleton"},
           {"categories",
            {{{"name", "Ticket du jour"},
              {"url", shop + "ticket-du-jour"},
              {"limited", false},
              {"packages",
               {package("Ticket Zerov quotidien", 0, "Gratuit", site + "/storage/shop/ticket.png",
                        0, "", "Un ticket offert chaque jour, à valider sur le site.")}}},
             {{"name", "Offre éclair"},
              {"url", shop + "offre-eclair"},
              {"limited", true},
              {"ends_at", iso_from_now(40)},
              {"packages", {package("Booster extended", 5.99, "5,99 €", "", 40, "9,99 €")}}},
             {{"name", "Grades"},
              {"url", shop + "grades"},
              {"limited", false},
              {"packages",
               {package("Grade Premium", 9.99, "9,99 €", "", 25, "13,32 €",
                        "Kit hebdomadaire, couleur du pseudo."),
                package("Grade Héros", 14.99, "14,99 €", site + "/storage/shop/heros.png"),
                nameless}}},
             {{"name", "Packs"},
              {"url", "https://pirate.invalid/shop"},
              {"limited", false},
              {"packages",
               {package("Pack structure", 4.99, "4,99 €", outside + "/shop/structure.png"),
                package("Booster reforged", 7.5, "7,50 €", "javascript:alert(1)"),
                package("Coffret ETB", 24.99, "24,99 €", "", 20, "31 €"),
                package("1000 coins", 4.99, "4,99 €", ""), numbered}}},
             {{"name", "Soldes d'hier"},
              {"url", shop + "soldes"},
              {"limited", true},
              {"ends_at", iso_from_now(-3600)},
              {"packages", {package("Pack premium", 1, "1,00 €", "")}}}}}},
          {{"game", "skyreach"},
           {"url", skyreach + "/boutique"},
           {"categories",
            {{{"name", "Grades Skyreach"},
              {"url", skyreach + "/boutique/grades"},
              {"limited", false},
              {"packages",
               {package("Grade Bâtisseur", 5, "5,00 €",
                        "http://" + host_of(skyreach) + "/storage/batisseur.png"),
                package("Grade Architecte", 12, "12,00 €", "", 15, "14,12 €"),
                package("Pack de gemmes", 10, "1 200 gemmes", "")}}},
             {{"name", "Îles du week-end"},
              {"url", skyreach + "/boutique/iles"},
              {"limited", true},
              {"ends_at", iso_from_now(2 * 86400 + 3 * 3600)},
              {"packages", {package("Île de départ", 0, "Gratuit", "")}}}}}}}}};
}

}  // namespace

void add_site_content(qs::test::FakeNetwork& server, const qs::site::Network& net,
                      const std::filesystem::path& dir, SiteContentOptions options) {
    const std::string site = net.default_site;
    const std::string site_host = host_of(site);
    const std::string outside = std::string("https://") + qs::test::kForeignHost;
    // net.domains needs at least three entries; the third names the Skyreach site, whose pictures
    // get their own route below.
    const std::string skyreach = "https://" + net.domains[2];
    // Copied into every route lambda, so the down state is fixed when the routes are registered.
    const bool down = options.site_down;
    // One log shared by the three picture routes; the shared_ptr keeps it alive as long as any of
    // those handlers exists.
    auto log = std::make_shared<ImageLog>(dir / "images.log");

    json posts = json::array();
    // Ids start at 1 in table order and also shift each timestamp back by id hours. For example,
    // id 3 with days_ago 2 is published 2*86400 + 3*3600 = 183600 s before setup.
    int id = 1;
    for (const Post& p : kPosts) {
        // Every article carries all ten keys with null or empty defaults; the lines below fill
        // only what the row provides.
        json a = {{"id", id},
                  {"title", p.title},
                  {"slug", p.slug},
                  {"url", site + "/news/" + p.slug},
                  {"image", nullptr},
                  {"published_at", p.days_ago < 0
                                       ? json(nullptr)
                                       : json(iso_from_now(-86400LL * p.days_ago - 3600 * id))},
                  {"tags", json::array()},
                  {"description", ""},
                  {"short_content", ""},
                  {"content", ""}};
        // An empty tag string leaves tags as an empty array.
        if (*p.tag) a["tags"].push_back({{"name", p.tag}});
        // Overwrites whichever of the three empty text fields the row names.
        a[p.field] = p.html;
        if (p.image == 1) a["image"] = site + "/storage/posts/" + p.slug + ".png";
        if (p.image == 2) a["image"] = outside + "/posts/" + p.slug + ".png";
        // One article points outside the network: the launcher opens its site page instead.
        if (id == 2) a["url"] = outside + "/news/" + p.slug;
        posts.push_back(a);
        // Each article page answers 502 while the site is down, like the API.
        server.route("GET", site_host, std::string("/news/") + p.slug,
                     [down, title = std::string(p.title)](const LoggedRequest&) {
                         if (down) return Reply::status_only(502);
                         return Reply::text(page(title, "<p>Article du réseau Brambleton.</p>"),
                                            "text/html; charset=utf-8");
                     });
        ++id;
    }
    // Newest first is the launcher's business: the site sends them in another order.
    std::rotate(posts.begin(), posts.begin() + 3, posts.end());
    // Serialized once here, so published_at values are fixed at registration time, unlike the shop
    // feed, which is regenerated per request.
    const std::string posts_body = options.posts_data ? json{{"data", posts}}.dump() : posts.dump();
    server.route("GET", site_host, "/api/posts", [down, posts_body](const LoggedRequest&) {
        if (down) return Reply::status_only(502);
        Reply r = Reply::json(posts_body);
        // Lets a page from any origin read the list.
        r.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return r;
    });

    // Built anew on each request, so every ends_at is relative to that request; the feed is
    // embedded as JSON in a script element with id qs-shop-feed.
    server.route("GET", site_host, "/shop", [down, site, skyreach, outside](const LoggedRequest&) {
        if (down) return Reply::status_only(502);
        return Reply::text(
            page("Boutique", "<script type=\"application/json\" id=\"qs-shop-feed\">" +
                                 shop_feed(site, skyreach, outside).dump() + "</script>"),
            "text/html; charset=utf-8");
    });
    // Any other shop address echoes its own path as the page body.
    server.route("GET", site_host, "/shop/*", [down](const LoggedRequest& r) {
        if (down) return Reply::status_only(502);
        return Reply::text(page("Boutique", "<p>" + r.path + "</p>"), "text/html; charset=utf-8");
    });

    // Pictures: a colour per address, so different pictures look different.
    const auto picture = [down, log](const LoggedRequest& r) {
        // Logged before the down check, so images.log records requests even while the site answers
        // 502.
        log->add(r);
        if (down) return Reply::status_only(502);
        // 32-bit FNV-1a hash of the path: the same path always gets the same colour.
        std::uint32_t h = 2166136261u;
        for (unsigned char c : r.path) h = (h ^ c) * 16777619u;
        Reply reply;
        // ORing 0x203040 with the hash masked by 0x5f5f5f keeps each byte of the colour between
        // 0x20 and 0x7f.
        reply.body = make_png(320, 200, 0x203040u | (h & 0x5f5f5fu));
        reply.content_type = "image/png";
        reply.headers.emplace_back("Cache-Control", "max-age=3600");
        return reply;
    };
    // Site pictures, Skyreach pictures and any path on the foreign host all use the same handler
    // and log.
    server.route("GET", site_host, "/storage/*", picture);
    server.route("GET", net.domains[2], "/storage/*", picture);
    server.route("GET", qs::test::kForeignHost, "/*", picture);
}

}  // namespace qs::devnet
