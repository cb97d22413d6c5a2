// The answers an image command works with, given before it runs.
#pragma once

#include <functional>
#include <string>

namespace kestrova {

// What an image command is to work on, as the window's dialogs or the command line's arguments
// gave it: nothing in the command itself asks for a name.
struct ImageRequest {
    std::string volumePath;  // the volume the image is of, or that it is written over
    std::string shownName;   // the volume as the progress line names it (the disk row's text)
    std::string folder;      // Create image: where disk_<name>.img goes
    // Asked before an existing file is replaced or a volume overwritten; false cancels. The
    // window asks its user; the command line asks on the terminal, or says yes for --yes.
    std::function<bool(const std::u16string& question)> confirm;
    std::string imageFile;  // Write image: the image written over the volume
};

}  // namespace kestrova
