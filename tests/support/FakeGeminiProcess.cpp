/*
 * Forks the server with its standard output on a pipe and blocks in the constructor until the
 * first line gives the port. The parent keeps the read end until stop(). The failed start, the
 * destructor and callers share stop(), which resets pid and descriptor so that repeating it is
 * harmless.
 */
#include "support/FakeGeminiProcess.h"

#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrel::test {

FakeGeminiProcess::FakeGeminiProcess(std::string const& binary, std::vector<std::string> const& arguments)
{
    std::vector<std::string> words { binary, "--port", "0" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a crashed test
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end, read() would never see end of file if the child exited
    // without printing a line.
    close(fds[1]);
    // The pipe stays open while the server runs (it may write more).
    m_output = fds[0];
    std::string line;
    char c;
    while (read(m_output, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    // "PORT 8123" yields 8123; "PORT x" makes atoi return 0 and is refused.
    if (!line.starts_with("PORT ") || (m_port = std::atoi(line.c_str() + 5)) <= 0) {
        // The destructor does not run when a constructor throws, so the child is ended here.
        stop();
        throw std::runtime_error(binary + " did not report its port: \"" + line + "\"");
    }
}

FakeGeminiProcess::~FakeGeminiProcess() { stop(); }

int FakeGeminiProcess::stop()
{
    int status = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
    return status;
}

} // namespace kestrel::test

#endif
