/*
 * Builds the JSON result objects of the plug-in. A success payload carries the data and a null
 * error. An error payload carries null data and an {errorCode, errorMessage} detail. Both carry
 * the request identifier.
 */
#include "http/TWHttpResultUtil.h"

namespace tw {
namespace {

// An absent identifier becomes JSON null, so the "requestId" key is present in every payload, as
// are "data" and "error".
Json requestIdValue(const std::optional<std::string>& requestId) {
  return requestId ? Json(*requestId) : Json(nullptr);
}

}  // namespace

Json TWHttpResultUtil::errorDetailWithErrorCode(int code, const std::string& message) {
  return Json{{"errorCode", code}, {"errorMessage", message}};
}

Json TWHttpResultUtil::errorPayloadForRequestId(const std::optional<std::string>& requestId, int errorCode,
                                                const std::string& errorMessage) {
  return Json{{"requestId", requestIdValue(requestId)},
              {"data", nullptr},
              {"error", errorDetailWithErrorCode(errorCode, errorMessage)}};
}

Json TWHttpResultUtil::successPayloadForRequestId(const std::optional<std::string>& requestId,
                                                  const std::optional<Json>& data) {
  return Json{
      {"requestId", requestIdValue(requestId)}, {"data", data ? *data : Json(nullptr)}, {"error", nullptr}};
}

}  // namespace tw
