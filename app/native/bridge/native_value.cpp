/*
 * Converts tagged result objects into a variant that owns its data, and reads it back with strict
 * type checks. Malformed input, such as a null object or a negative length, throws a
 * NativeTypeError before the data is touched. The accessors never convert between kinds, so an
 * integer is refused where a double is wanted. Each mismatch ends in one failure function, which
 * puts the kind name and a rendering of the value into its message.
 */
#include "native/bridge/native_value.h"

#include "native/api/native_errors.h"

#include <QStringList>

namespace qm::native {

namespace {

// Serves both typed-data tags; the tag itself is used only in the error texts.
QByteArray copyTypedData(NbResultType tag, int32_t elementType, intptr_t length,
                         const uint8_t* data) {
    // Only byte lists travel this way; other element types would need their own sizes.
    if (elementType != NB_TYPED_DATA_UINT8) {
        throw NativeTypeError(QStringLiteral("Can't read typed data of element type %1 (tag %2)")
                                  .arg(elementType)
                                  .arg(int(tag)));
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        throw NativeTypeError(
            QStringLiteral("Typed data (tag %1) has an invalid length %2 or no data")
                .arg(int(tag))
                .arg(qint64(length)));
    }
    // Makes a deep copy. With length 0 the result is an empty array, even when the data pointer is
    // null.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
}

}  // namespace

NativeValue NativeValue::fromResultObject(const NbResultObject* object) {
    // List elements pass through here too, so a null element makes the conversion of the whole
    // list fail.
    if (object == nullptr) {
        throw NativeTypeError(QStringLiteral("The native library returned no result object"));
    }
    const auto& value = object->value;
    switch (object->type) {
        case NB_RESULT_NULL:
            return NativeValue();
        case NB_RESULT_BOOL:
            return NativeValue(value.as_bool);
        case NB_RESULT_INT32:
            // Both integer widths become qint64, so toInteger() serves either. The cast also picks
            // the constructor: a plain int32 would be ambiguous between bool, qint64 and double.
            return NativeValue(qint64(value.as_int32));
        case NB_RESULT_INT64:
            return NativeValue(qint64(value.as_int64));
        case NB_RESULT_DOUBLE:
            return NativeValue(value.as_double);
        case NB_RESULT_STRING:
            // fromUtf8() would quietly turn a null pointer into an empty text, so this case has to
            // be caught first.
            if (value.as_string == nullptr) {
                throw NativeTypeError(QStringLiteral("A text result object has no text"));
            }
            return NativeValue(QString::fromUtf8(value.as_string));
        case NB_RESULT_ARRAY: {
            const auto& array = value.as_array;
            // An empty list may have a null element pointer, which the loop never reads. A
            // negative length must be refused before reserve(), where the cast to size_t would
            // make -1 a huge number.
            if (array.length < 0 || (array.length > 0 && array.values == nullptr)) {
                throw NativeTypeError(
                    QStringLiteral("A list result object has an invalid length %1 or no elements")
                        .arg(qint64(array.length)));
            }
            List elements;
            elements.reserve(size_t(array.length));
            for (intptr_t i = 0; i < array.length; ++i) {
                // Recursion handles nesting: a list of 1 and a list of true becomes a list value
                // holding an integer and another list value.
                elements.push_back(fromResultObject(array.values[i]));
            }
            return NativeValue(std::move(elements));
        }
        case NB_RESULT_TYPED_DATA:
            return NativeValue(copyTypedData(NB_RESULT_TYPED_DATA, value.as_typed_data.type,
                                             value.as_typed_data.length,
                                             value.as_typed_data.values));
        case NB_RESULT_EXTERNAL_TYPED_DATA:
            // The sender keeps ownership of external data (and of its release callback): we copy.
            return NativeValue(copyTypedData(
                NB_RESULT_EXTERNAL_TYPED_DATA, value.as_external_typed_data.type,
                value.as_external_typed_data.length, value.as_external_typed_data.data));
        default:
            throw NativeTypeError(
                QStringLiteral("Can't read invalid data type %1").arg(object->type));
    }
}

// get_if() gives null unless exactly this type is held, so the integers 0 and 1 do not pass as
// bools. failKind() never returns, hence no return after it.
bool NativeValue::toBool() const {
    if (const auto* value = std::get_if<bool>(&_data)) {
        return *value;
    }
    failKind("a bool");
}

qint64 NativeValue::toInteger() const {
    if (const auto* value = std::get_if<qint64>(&_data)) {
        return *value;
    }
    failKind("an integer");
}

double NativeValue::toDouble() const {
    if (const auto* value = std::get_if<double>(&_data)) {
        return *value;
    }
    failKind("a double");
}

// The reference points into this value and must not outlive it; the same holds for toList() and
// toBytes().
const QString& NativeValue::toText() const {
    if (const auto* value = std::get_if<QString>(&_data)) {
        return *value;
    }
    failKind("a text");
}

const NativeValue::List& NativeValue::toList() const {
    if (const auto* value = std::get_if<List>(&_data)) {
        return *value;
    }
    failKind("a list");
}

const QByteArray& NativeValue::toBytes() const {
    if (const auto* value = std::get_if<QByteArray>(&_data)) {
        return *value;
    }
    failKind("bytes");
}

QString NativeValue::kindName() const {
    // The order must follow the alternatives of _data, whose index picks the name: a list has
    // index 5 and gives "list".
    static const char* const names[] = {"null", "bool", "integer", "double",
                                        "text", "list", "bytes"};
    return QString::fromLatin1(names[_data.index()]);
}

QString NativeValue::toDisplayText() const {
    struct Render {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(bool value) const {
            return value ? QStringLiteral("true") : QStringLiteral("false");
        }
        QString operator()(qint64 value) const { return QString::number(value); }
        // The default format keeps six significant digits, so 3.14159265 shows as 3.14159.
        QString operator()(double value) const { return QString::number(value); }
        QString operator()(const QString& value) const { return value; }
        QString operator()(const List& values) const {
            QStringList parts;
            for (const NativeValue& element : values) {
                parts.append(element.toDisplayText());
            }
            return u'[' + parts.join(QStringLiteral(", ")) + u']';
        }
        QString operator()(const QByteArray& value) const {
            // Shows the size only: three bytes give "bytes(3)".
            return QStringLiteral("bytes(%1)").arg(value.size());
        }
    };
    return std::visit(Render{}, _data);
}

void NativeValue::failKind(const char* expected) const {
    // One arg() call fills all three places in a single pass, so a "%1" inside the library's text
    // is not taken for a place. Reading the text abc as a bool gives "sent text (abc) where a bool
    // was expected".
    throw NativeTypeError(
        QStringLiteral("Type error: the native library sent %1 (%2) where %3 was expected")
            .arg(kindName(), toDisplayText(), QString::fromLatin1(expected)));
}

}  // namespace qm::native
