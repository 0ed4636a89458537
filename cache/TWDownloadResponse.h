#pragma once

#include <optional>
#include <string>

#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

// What the cache reads from the answer to one of its downloads.

// Why a download gave no file: the transport error's description, else the HTTP status, else
// "no response".
std::string downloadFailureReason(const std::optional<HTTPURLResponse>& response,
                                  const std::optional<URLError>& error);
// The response's "Content-Type" value; absent without a response or without the header.
std::optional<std::string> contentTypeOf(const std::optional<HTTPURLResponse>& response);

}  // namespace tw
