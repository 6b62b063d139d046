#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height, int depth)
    : m_width(width), m_height(height), m_depth(depth)
{}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start()
{
    // A display number of this process's own rather than the lowest free one: tests that run in
    // network namespaces of their own could each take :0, and Xvfb names the keymap it compiles
    // at start after its display (server-0.xkm in one folder for all), so two starting at once
    // broke each other ("Failed to activate virtual core keyboard"). Another number is tried
    // where one is taken.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int display = 1000 + int((getpid() + pid_t(attempt) * 9973) % 50000);
        if (startOn(display))
            return true;
    }
    return false;
}

bool XvfbServer::startOn(int display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen =
        std::to_string(m_width) + "x" + std::to_string(m_height) + "x" + std::to_string(m_depth);
    const std::string displayFd = std::to_string(fds[1]);
    const std::string displayName = ":" + std::to_string(display);

    m_pid = fork();
    if (m_pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (m_pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            if (!getenv("REMOTE_XVFB_VERBOSE")) {
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
        }
        execlp("Xvfb", "Xvfb", displayName.c_str(), "-displayfd", displayFd.c_str(), "-screen", "0",
               screen.c_str(), "-noreset", "-nolisten", "tcp", "+extension", "XTEST", "+extension",
               "MIT-SHM", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);

    // Xvfb writes the display number once it is ready for clients.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 15000;) {
        const int ready = poll(&pfd, 1, 100);
        waited += 100;
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty() || m_pid < 0) {
        stop();
        return false;
    }
    m_display = ":" + number;
    return true;
}

bool XvfbServer::startAndExport()
{
    if (!start())
        return false;
    setenv("DISPLAY", m_display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

void XvfbServer::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Allows about one second (50 * 20 ms) before SIGKILL, which cannot be ignored.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            usleep(20000);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
    m_display.clear();
}
