#pragma once
#include <functional>
#include <string>

namespace qs::devnet {

// A game server's status listener on a loopback port: answers the Minecraft status exchange
// (handshake, status request, ping) with the given status JSON. Returns the port.
int start_status_server(std::function<std::string()> status_json);

// A game server that accepts connections and never answers them. Returns the port.
int start_silent_server();

// An HTTP proxy on a loopback port that tunnels every CONNECT to 127.0.0.1:target_port, so a
// browser sends every https site to the local network. Returns the port.
int start_connect_proxy(int target_port);

}  // namespace qs::devnet
