// The executable a bundle runs: Contents/MacOS/<CFBundleExecutable of Contents/Info.plist>.
#pragma once

#include <QString>

namespace qm::open {

// The absolute path of the bundle's executable. Throws qm::Error saying what is missing when the
// bundle folder, its Info.plist, the CFBundleExecutable key or the executable file is missing,
// when the name is empty, "." or ".." or holds a "/", or when the file cannot be executed.
QString bundleExecutable(const QString& bundle);

}  // namespace qm::open
