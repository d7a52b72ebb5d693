// File-system steps of the tests, each throwing std::runtime_error naming the path on failure.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <map>
#include <string>

namespace qm::codesign::test {

void makeDir(const QString& path, mode_t mode = 0755);
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644);
void appendToFile(const QString& path, const QByteArray& bytes);
void setMode(const QString& path, mode_t mode);
void makeSymlink(const QString& target, const QString& path);
void removePath(const QString& path);
QByteArray readFile(const QString& path);
// The SHA-256 (lower-case hex) of every regular file below folder, by path relative to it: what
// an assembly records as it writes a bundle's files.
std::map<std::string, std::string> fileDigestsBelow(const QString& folder);

}  // namespace qm::codesign::test
