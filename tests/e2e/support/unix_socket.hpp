#pragma once
// Test support: one request over a Unix-domain stream socket (the engine's
// break-glass socket speaks one line each way).

#include <filesystem>
#include <string>

namespace vumo::e2e {

// Connects, sends `request`, closes the sending side and returns everything
// the peer wrote until it closed. "connect failed" when nobody listens.
std::string unix_request(const std::filesystem::path& socket_path, const std::string& request);

}  // namespace vumo::e2e
