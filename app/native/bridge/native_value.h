// A value converted out of the native library's result-object format.
//
// Contract
// - fromResultObject() copies everything it needs (texts, lists, bytes), so the result object may
//   be freed right afterwards; it never frees anything itself.
// - Tags 0..8 convert (null, bool, int32/int64 as integer, double, text, list, uint8 typed data as
//   bytes); any other tag fails with "Can't read invalid data type " + the tag.
// - The to*() accessors fail with a NativeTypeError naming the expected and the actual kind.
#pragma once

#include <native_builder.h>

#include <QByteArray>
#include <QString>
#include <variant>
#include <vector>

namespace qm::native {

class NativeValue {
public:
    using List = std::vector<NativeValue>;

    NativeValue() = default;
    explicit NativeValue(bool value) : _data(value) {}
    explicit NativeValue(qint64 value) : _data(value) {}
    explicit NativeValue(double value) : _data(value) {}
    explicit NativeValue(QString value) : _data(std::move(value)) {}
    explicit NativeValue(List value) : _data(std::move(value)) {}
    explicit NativeValue(QByteArray value) : _data(std::move(value)) {}

    static NativeValue fromResultObject(const NbResultObject* object);

    bool isNull() const { return std::holds_alternative<std::monostate>(_data); }
    bool toBool() const;
    qint64 toInteger() const;
    double toDouble() const;
    const QString& toText() const;
    const List& toList() const;
    const QByteArray& toBytes() const;

    // "null", "bool", "integer", "double", "text", "list" or "bytes".
    QString kindName() const;
    // A readable rendering for error texts: texts bare, lists as "[1, some text]".
    QString toDisplayText() const;

    bool operator==(const NativeValue&) const = default;

private:
    [[noreturn]] void failKind(const char* expected) const;

    std::variant<std::monostate, bool, qint64, double, QString, List, QByteArray> _data;
};

}  // namespace qm::native
