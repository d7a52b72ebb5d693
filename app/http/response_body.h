// Decoding of a response body by its declared media type.
//
// A JSON media type (application/json, text/json, or any type whose subtype ends in "+json")
// with a non-empty body is parsed as JSON, and a body that does not parse is an HttpClientError.
// A JSON media type with an empty body gives no value. Any other body is UTF-8 text, malformed
// sequences replaced.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <variant>

#include "http/http_client.h"

namespace qm {

// No value, a JSON value (any kind, scalars included), or text.
using DecodedBody = std::variant<std::monostate, QJsonValue, QString>;

bool isJsonMediaType(const QByteArray& contentType);

DecodedBody decodeBody(const HttpResponse& response);

}  // namespace qm
