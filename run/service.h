// The extraction service: reads fields and line items from document text or page images,
// suggests line accounts, answers the assistant chat and tells the latest version.
//
// One small interface with two implementations: the HTTPS client of the remote service (base
// address from VTL_SERVER_URL) and the built-in local engine. Requests and answers are the JSON
// objects of the wire protocol, addressed by path ("/extract", "/extract-lines", "/lines-suggest",
// "/chat", "/version"), so the local engine can also be served over HTTP unchanged.
#pragma once

#include "common/json.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::run {

using common::Json;

// The outcome of one call: the answer object, or a Bulgarian message saying why there is none.
struct ServiceResult {
    std::optional<Json> answer;
    std::string error;
    int status = 0;  // HTTP status when the service answered with an error status, else 0
    // With a busy status (429, 503): the seconds the service asked to wait, when it said.
    std::optional<double> retry_after_s;

    bool ok() const { return answer.has_value(); }
};

class ExtractionService {
  public:
    virtual ~ExtractionService() = default;
    // `path` is one of the protocol's paths; `request` is the body (ignored for "/version").
    // Never throws.
    virtual ServiceResult call(std::string_view path, const Json& request) = 0;
    // How many documents a run reads at once through this service unless the settings say
    // otherwise: a remote service takes several requests at once while each waits on the network.
    virtual std::size_t default_parallel_reads() const { return 4; }
};

}  // namespace tavrix::run
