// The one error kind of the code-signature checks: its text says which bundle failed and why.
#pragma once

#include <QString>
#include <stdexcept>

namespace qm::codesign {

// Raised when a bundle cannot be signed or is refused by the verification, and when a key file
// cannot be written or read.
class SignatureError : public std::runtime_error {
public:
    explicit SignatureError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// Raised when a copy made while verifying could not be written (no space left, a failed write):
// it says nothing of the bundle, which may still verify.
class CopyWriteError : public std::runtime_error {
public:
    explicit CopyWriteError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

}  // namespace qm::codesign
