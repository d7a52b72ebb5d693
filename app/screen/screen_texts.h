// Every text the installer screen and its dialogs show.
#pragma once

#include <QString>

namespace qm::screen::texts {

// statusLineFor() puts the percentage or the megabytes straight after this text, so the trailing
// blank has to stay: a progress of 0.4567 ends the line in "(Downloading) 45.7%".
inline QString downloadingPrefix() {
    return QStringLiteral("Summoning your personal Unicorns: (Downloading) ");
}
// Replaces the downloading text once the progress reaches installingThreshold, 0.99, and also when
// the progress is not a number.
inline QString installing() {
    return QStringLiteral("Magical Unicorns are installing Quillmere...");
}
// Fills the status line by itself in failureTextColour; no amount is appended to it.
inline QString downloadFailed() {
    return QStringLiteral("Something went wrong. Unable to download Quillmere.");
}
// Reaches accessibility tools through ProgressBarLook and setLook(); the bar paints no text of its
// own.
inline QString progressBarAccessibleName() {
    return QStringLiteral("Download progress");
}
inline QString downloadManually() {
    return QStringLiteral("Download Manually");
}

// The marker of a refused administrator authorization, as the native library words it.
inline QString authorizationCanceled() {
    return QStringLiteral("The authorization was canceled by the user");
}

inline QString genericErrorTitle() {
    return QStringLiteral("Something Went Wrong");
}
inline QString genericErrorMessage() {
    // Where a label shows this, quoted() writes the line break as \n, which keeps the label on one
    // line of the description.
    return QStringLiteral("An unexpected error occurred.\nPlease try again.");
}
inline QString permissionErrorTitle() {
    return QStringLiteral("Permission Error");
}
inline QString permissionErrorMessage() {
    return QStringLiteral("Please grant permission to install.");
}
inline QString networkErrorTitle() {
    return QStringLiteral("Network Error");
}
inline QString networkErrorMessage() {
    return QStringLiteral("Please check your internet connection and try again.");
}
inline QString runningTitle() {
    return QStringLiteral("Application Running");
}
inline QString runningMessage() {
    return QStringLiteral("Quillmere is already running. Please close it and try again.");
}

inline QString retryLabel() {
    return QStringLiteral("Retry");
}
inline QString closeLabel() {
    return QStringLiteral("Close");
}
inline QString okLabel() {
    return QStringLiteral("OK");
}

}  // namespace qm::screen::texts
