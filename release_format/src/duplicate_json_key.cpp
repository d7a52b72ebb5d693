#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <vector>

#include "release_format/signed_release.h"

namespace qm {

namespace {

// Where the text of a JSON string starting at json[start] ('"') ends: the index of its closing
// quote.
qsizetype stringEnd(const QByteArray& json, qsizetype start) {
    for (qsizetype i = start + 1; i < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            return i;
        }
    }
    return json.size();
}

}  // namespace

std::optional<QString> duplicateJsonKey(const QByteArray& json) {
    struct Level {
        bool isObject;
        bool expectKey;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype end = stringEnd(json, i);
            if (!levels.empty() && levels.back().isObject && levels.back().expectKey) {
                // Keys compare by their decoded text: "a" and "\u0061" are the same key.
                const QByteArray token = '[' + json.mid(i, end - i + 1) + ']';
                const QString key = QJsonDocument::fromJson(token).array().at(0).toString();
                if (levels.back().keys.contains(key)) {
                    return key;
                }
                levels.back().keys.insert(key);
                levels.back().expectKey = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            levels.push_back(Level{c == '{', c == '{', {}});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().isObject) {
            levels.back().expectKey = true;
        }
    }
    return std::nullopt;
}

}  // namespace qm
