/*
 * Reads the string stored under one key in the top-level dictionary of a property list.
 * plistString loads the file and passes its bytes to plistStringOf, which moves one stream reader
 * forward through the root, the dictionary and its pairs of key and value. Failures leave as a
 * qm::Error naming plistPath; plistStringOf uses that path for messages only and opens nothing.
 */
#include "base/info_plist.h"

#include <QFile>
#include <QXmlStreamReader>
#include <optional>

#include "base/errors.h"

namespace qm {

namespace {

[[noreturn]] void throwInvalid(const QString& plistPath, const QString& why) {
    throw qm::Error(QStringLiteral("%1 is not a valid property list: %2").arg(plistPath, why));
}

}  // namespace

QString plistString(const QString& plistPath, const QString& key) {
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw qm::Error(QStringLiteral("cannot read %1: %2").arg(plistPath, file.errorString()));
    }
    return plistStringOf(file.readAll(), plistPath, key);
}

QString plistStringOf(const QByteArray& bytes, const QString& plistPath, const QString& key) {
    // The DOCTYPE names Apple's DTD by URL; QXmlStreamReader never fetches it.
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist") {
        throwInvalid(plistPath, xml.hasError() ? xml.errorString()
                                               : QStringLiteral("its root element is not <plist>"));
    }
    if (!xml.readNextStartElement() || xml.name() != u"dict") {
        throwInvalid(plistPath, xml.hasError()
                                    ? xml.errorString()
                                    : QStringLiteral("its top-level value is not a <dict>"));
    }
    // A <dict> alternates <key> elements and values; nested values are skipped whole, so a key of
    // the same name inside them does not count.
    std::optional<QString> value;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") {
            throwInvalid(plistPath, QStringLiteral("<%1> at line %2 where a <key> belongs")
                                        .arg(xml.name().toString())
                                        .arg(xml.lineNumber()));
        }
        const QString name = xml.readElementText();
        // A key right before the closing dict tag ends up here without a parse error, hence the
        // two messages.
        if (!xml.readNextStartElement()) {
            throwInvalid(plistPath, xml.hasError()
                                        ? xml.errorString()
                                        : QStringLiteral("the key %1 has no value").arg(name));
        }
        if (name != key) {
            // Moves to the end tag of the value, so that the next turn of the loop finds the
            // following key and not an element nested in this value.
            xml.skipCurrentElement();
            continue;
        }
        if (xml.name() != u"string") {
            throw qm::Error(QStringLiteral("%1: the value of %2 is a <%3>, not a <string>")
                                .arg(plistPath, key, xml.name().toString()));
        }
        // The loop goes on after a match, so a later duplicate of the key replaces this value and
        // broken XML further down the dict is still noticed.
        value = xml.readElementText();
    }
    // readNextStartElement returns false at the end of the dict and on a parse error alike; only
    // hasError tells them apart.
    if (xml.hasError()) {
        throwInvalid(plistPath,
                     QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber()));
    }
    if (!value) {
        throw qm::Error(QStringLiteral("%1 has no %2 key").arg(plistPath, key));
    }
    return *value;
}

}  // namespace qm
