#pragma once
// The environment of processes the engine starts (agent bodies, the Docker
// command line). Children inherit only an allow-list of ordinary variables;
// the engine's keys and passwords (vault key, prompt API key, netcode key,
// owner password, e-mail relay secret, ...) never reach them. What a child
// must know is given to it explicitly.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vumo::engine::startup {

struct ChildEnvOptions {
  // Further names to inherit when set; secret-looking names are still refused.
  std::vector<std::string> extra_names;
  // Variables chosen for this child ("NAME", value), e.g. its own token; they
  // replace an inherited variable of the same name.
  std::vector<std::pair<std::string, std::string>> set;
};

// The names every child inherits when set: PATH, HOME, USER, locale (LANG,
// LANGUAGE, LC_*), TERM, TZ, TMPDIR, the Docker client's settings and the
// certificate locations.
std::span<const std::string_view> child_environment_allow_list();

// True for names that carry the engine's secrets (its own keys and anything
// named like a key, token, secret, password or credential).
bool is_secret_env_name(std::string_view name);

// "NAME=value" entries for execve/posix_spawn, from `parent` ("NAME=value"
// entries, the first of duplicate names counting).
std::vector<std::string> child_environment_from(std::span<const std::string> parent,
                                                const ChildEnvOptions& options = {});

// The same, from the engine's own environment.
std::vector<std::string> child_environment(const ChildEnvOptions& options = {});

}  // namespace vumo::engine::startup
