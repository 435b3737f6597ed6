#pragma once
// Change notification for the chat-log folders: the watch sleeps until a folder it was given (or a
// file in it) changes, or until its longest wait is over. Each platform has its own
// implementation; where none is available, waiting is a plain sleep that names nothing.

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace velk::platform {

class ChangeWatch {
public:
    virtual ~ChangeWatch() = default;

    // Notices changes in this folder from now on; repeating a folder is harmless, and a folder that
    // cannot be watched (missing, or deleted since) is tried again on the next call.
    virtual void watch_folder(const std::filesystem::path& dir) = 0;

    // Waits until a watched folder changed since the last wait or take, or for at most `longest`;
    // true when a change ended the wait. Changes that came before the call end it at once.
    virtual bool wait(std::chrono::milliseconds longest) = 0;

    // Takes the files changed since the last take, each as the native form of its watched
    // folder's path joined with the file's name (possibly more than once), so that only those
    // need a look. False when some change named no file (events were dropped, a watched folder
    // went): the caller then looks at every file, and `files` is empty. Changes taken here no
    // longer end a wait.
    virtual bool take_changed_files(std::vector<std::filesystem::path::string_type>& files);

    // Whether every change in this folder reaches take_changed_files by name, so that a file it
    // did not name has not changed: the folder has a watch of its own and lies on a local disk
    // (a network share says nothing of what other machines write to it).
    virtual bool names_changes_in(const std::filesystem::path& dir) const;
};

// The files a back end's notification named between two takes. Past a few thousand names, or
// after a change that named none, the list gives way and the caller looks at every file.
class NamedChanges {
public:
    // The place for one more file's path, to be filled in; none once the list has given way.
    std::filesystem::path::string_type* add();
    // A change that names no file.
    void lose() { lost_ = true; }
    // Hands the names over (swapped, so both lists keep their strings' room); false, and none,
    // when the list gave way. Starts the next list.
    bool take(std::vector<std::filesystem::path::string_type>& files);

private:
    std::vector<std::filesystem::path::string_type> names_;  // the first count_ are this list's
    std::size_t count_ = 0;
    bool lost_ = false;
};

// The platform's change notification, or a plain sleep where it has none.
std::unique_ptr<ChangeWatch> make_change_watch();

// Waiting as a plain sleep of the longest wait.
std::unique_ptr<ChangeWatch> make_sleep_watch();

}  // namespace velk::platform
