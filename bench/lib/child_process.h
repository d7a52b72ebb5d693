// Running helper programs (cp, bsdtar, find, sync) from the bench programs: always an argument
// vector, never a shell, so paths with spaces or odd characters mean only themselves.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qm::bench {

class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs program with arguments in workingDir (the current folder when empty), discarding its
// standard output, and waits for its end. Throws ChildProcessError naming the command, its exit
// status and its standard error when it cannot start or does not end with status 0.
void runProgram(const QString& program, const QStringList& arguments,
                const QString& workingDir = {});

}  // namespace qm::bench
