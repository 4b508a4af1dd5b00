/*
 * Gives HttpClient tests an environment lookup built from a plain map, so each test chooses
 * exactly which variables the client sees, and turns a response body's bytes into text.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/http.hpp"

namespace corvellan::client::testing {

// An environment that holds just these variables.
inline EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  // The lambda owns the moved map, so the lookup stays valid after the caller's argument is gone;
  // a name not in it gives nullopt.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

inline EnvironmentLookup no_environment() {
  // An empty map, so every lookup gives nullopt.
  return environment_of({});
}

inline std::string body_text(const HttpResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

}  // namespace corvellan::client::testing
