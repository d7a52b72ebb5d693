// Range requests as the release server answers them (RFC 9110, 14): one range, "Range: bytes=N-"
// or "bytes=N-M", is honoured, with If-Range compared exactly against the plan's ETag or
// Last-Modified. Several ranges in one request are answered with the whole representation.
#pragma once

#include "http_request.h"
#include "response_plan.h"

namespace qm::tools {

// Turns the plan for a whole representation into the answer to the request's range: a 206 from N
// (at most maxLength bytes when maxLength >= 0) with its Content-Range, or a 416 when N is at or
// past the end. A request without a usable Range, or whose If-Range does not match, gets the
// whole representation as planned. Fault and pause positions of the plan count from the start of
// the representation and are moved to count from the start of the range.
void answerRange(ResponsePlan& plan, const HttpRequest& request, qint64 maxLength = -1);

// N of "bytes=N-" or "bytes=N-M", or -1.
qint64 rangeStartOf(const HttpRequest& request);

// One past M of "bytes=N-M"; -1 for "bytes=N-" or no usable range.
qint64 rangeEndOf(const HttpRequest& request);

}  // namespace qm::tools
