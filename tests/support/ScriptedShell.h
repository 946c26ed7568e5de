#pragma once

// The desktop as a script: file dialogs (open and save alike) answer from one
// queue of paths, the window's focus is a flag, and desktop notifications are
// kept. The engine's tests and the headless driver (tools/headless) both
// stand it in for the window. Header only, so that the driver needs nothing
// else of the tests.

#include "engine/Bridge.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::test {

class ScriptedShell final : public engine::ShellServices {
public:
    // `asked`, when given, gets one line for each dialog asked for (its kind,
    // title, folder and proposed name), before it is answered.
    explicit ScriptedShell(std::string home, std::deque<std::string> answers = {}, std::ostream* asked = nullptr)
        : m_answers(std::move(answers))
        , m_home(std::move(home))
        , m_asked(asked)
    {
    }

    // The path the next dialog answers; with none left a dialog fails.
    void answer(std::string path)
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(path));
    }

    Result<std::string> openFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::vector<engine::FileFilter> const& filters) override
    {
        std::lock_guard lock(m_mutex);
        lastTitle = title;
        lastDirectory = defaultDirectory;
        lastFilters = filters;
        return next("file dialog \"" + title + "\" in " + defaultDirectory);
    }

    Result<std::string> saveFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::string const& defaultName, std::vector<engine::FileFilter> const& filters) override
    {
        std::lock_guard lock(m_mutex);
        lastTitle = title;
        lastDirectory = defaultDirectory;
        lastName = defaultName;
        lastFilters = filters;
        return next("save dialog \"" + title + "\" in " + defaultDirectory + " proposing " + defaultName);
    }

    std::string homeDirectory() override { return m_home; }

    bool windowFocused() override { return focused; }

    void notify(std::string const& title, std::string const& body) override
    {
        std::lock_guard lock(m_mutex);
        m_notifications.emplace_back(title, body);
    }

    // The (title, body) of every desktop notification, oldest first.
    std::vector<std::pair<std::string, std::string>> notifications()
    {
        std::lock_guard lock(m_mutex);
        return m_notifications;
    }

    std::atomic<bool> focused { true };
    // What the last dialog was asked with.
    std::string lastName;
    std::string lastTitle;
    std::string lastDirectory;
    std::vector<engine::FileFilter> lastFilters;

private:
    // Under m_mutex.
    Result<std::string> next(std::string const& asked)
    {
        if (m_asked)
            *m_asked << (asked + "\n") << std::flush;
        if (m_answers.empty())
            return fail(ErrorKind::State, "no file dialog answer left");
        auto path = std::move(m_answers.front());
        m_answers.pop_front();
        return path;
    }

    std::mutex m_mutex;
    std::deque<std::string> m_answers;
    std::vector<std::pair<std::string, std::string>> m_notifications;
    std::string m_home;
    std::ostream* m_asked;
};

} // namespace kestrel::test
