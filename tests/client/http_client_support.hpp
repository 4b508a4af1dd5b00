#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "client/error.hpp"
#include "client/http.hpp"

namespace corvellan::client::testing {

// An environment that holds just these variables.
inline EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

inline EnvironmentLookup no_environment() {
  return environment_of({});
}

inline std::string body_text(const HttpResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

// The error the request fails with; a request that succeeds fails the test.
inline ClientError failure_of(HttpClient& client, const HttpRequest& request) {
  try {
    client.send(request);
  } catch (const ClientError& error) {
    return error;
  }
  ADD_FAILURE() << "the request did not fail";
  return ClientError::not_found();
}

}  // namespace corvellan::client::testing
