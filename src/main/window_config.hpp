#pragma once
#include <string>
#include <string_view>

namespace qs::app {

inline constexpr std::string_view kWindowTitle = "Quillstone Studios";
inline constexpr std::string_view kProductName = "Launcher Quillstone Studios";

// The application identifier: the studio's web domain reversed, then ".launcher"
// (quillstone.example gives example.quillstone.launcher). Characters a bus name does not
// allow become '_'.
std::string application_id(std::string_view studio_domain);
inline constexpr int kWindowWidth = 1366;
inline constexpr int kWindowHeight = 768;
inline constexpr std::string_view kStartupFailure = "erreur au démarrage de Quillstone Studios";

// The Content-Security-Policy header sent with every embedded page; frames may show the
// launcher's own pages and the network's three web sites with their sub-domains.
std::string content_security_policy();

// MIME type of an embedded file, from its extension (text types carry charset=utf-8).
std::string_view mime_type(std::string_view path);

}  // namespace qs::app
