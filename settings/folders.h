// The per-user folders the settings and the autostart entry live in.
#pragma once

#include <string>

#include "history/file.h"

namespace btthermo::settings {

// Linux: $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not an
// absolute path.
std::string ConfigFolder();

// Makes `folder` and any missing folder above it.
btthermo::TError MakeFolders(const std::string& folder);

// Replaces the file at path with text in one step: a temporary file beside
// it, flushed to the disk and renamed over it (TFile's Replace, or
// ReplacePrivate for a file that holds a secret).
btthermo::TError ReplaceFile(const std::string& path, const std::string& text,
                             history::TFile::TMode mode = history::TFile::TMode::kReplace);

}  // namespace btthermo::settings
