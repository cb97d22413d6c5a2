// The window layer as the core sees it. Every command reaches the user only through these
// operations: the window's WindowLayer implements them with widgets, kestrova-cli with the terminal,
// and tests with a recorder that keeps every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "rows/row_view.h"

namespace kestrova {

enum class MessageForm {
    Product,      // caption "Kestrova File Recovery", OK, no icon: results and failed steps
    Error,        // caption "Error", error icon: a missing selection, an unsupported volume
    SystemError,  // caption "Error", information icon: the system's text for an errno
};

class RecoveryHost {
public:
    virtual ~RecoveryHost() = default;

    // The recovered-file list. The rows' data lives in the session's FoundFileIndex; the host
    // is told when the list is emptied and when a row has been appended at its end.
    virtual void ClearFoundFiles() = 0;
    virtual void AddFoundFile(const RowView& file) = 0;
    // Rows reach the view at the host's own pace (the window flushes them in batches at its
    // pump); a scan never holds the list.
    // Fields of rows already added (an NTFS row's folder, known once the whole MFT has been
    // read) have been filled in since; the rows are to be shown again from the index.
    virtual void FoundFilesUpdated() {}

    // The progress dialog of long operations: shown with the bar at 0, positions 0..100
    // (outside values sit at the nearer end), and the pump that lets Cancel in.
    virtual void ShowProgress(bool show) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void PumpMessages() = 0;
    // A second line under the dialog's own text, for operations that have more to say than
    // the bar (a rescue's rescued and bad bytes); an empty text takes the line away.
    virtual void SetProgressDetail(const std::u16string& detail) { (void)detail; }
    // For work counted in bytes (the image commands): how many of how many are done, from
    // which the window shows the amount, the rate and the time left.
    virtual void SetProgressBytes(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    // A line about the scanned volume as a whole ("The boot sector's backup copy was read ..."):
    // the terminal's stderr as "note: ...", the window's status line. Never a failure.
    virtual void ShowNote(const std::u16string& text) { (void)text; }

    // A product box or an error box with this text.
    virtual void ShowMessage(MessageForm form, const std::u16string& text) = 0;
    // The count message that ends a scan ("%d %s found", "Cancelled: ..."), in a product box
    // unless the host has a better place: the window weighs how long the scan took and whether
    // it listed anything before it stops the user with a box.
    virtual void ShowCountMessage(const std::u16string& text, std::int64_t rows, bool cancelled) {
        (void)rows;
        (void)cancelled;
        ShowMessage(MessageForm::Product, text);
    }
    // The system error box: the system's text for errorCode, caption "Error".
    virtual void ShowLastError(int errorCode) = 0;
    // The confirmation box (caption "Confirmation", Yes/No, warning icon): true for Yes.
    virtual bool AskConfirmation(const std::u16string& text) = 0;
    // The same box with No the default answer: for a question whose Yes replaces or destroys
    // something the user may not get back (an existing image, a disk's contents).
    virtual bool AskConfirmationDefaultNo(const std::u16string& text) { return AskConfirmation(text); }

    // How a question names a volume the user is about to lose: its path, and for the window
    // the drive's vendor, model and size too, so a wrong pick is seen before Yes.
    virtual std::u16string DescribeVolume(const std::string& volumePath) const { return FromUtf8(volumePath); }

    // The choosers; nothing when cancelled. A host without them (the command line names its
    // outputs, folders and images in its arguments) answers nothing.
    // The Save dialog for a restore, with the suggested name.
    virtual std::optional<std::string> AskSaveFileName(const std::u16string& suggestedName) {
        (void)suggestedName;
        return std::nullopt;
    }
    // The folder chooser titled "Select a folder".
    virtual std::optional<std::string> AskFolder(const std::u16string& title) {
        (void)title;
        return std::nullopt;
    }
    // The open dialog for an image ("Image Files", *.img *.imz).
    virtual std::optional<std::string> AskImageFile() { return std::nullopt; }
};

}  // namespace kestrova
