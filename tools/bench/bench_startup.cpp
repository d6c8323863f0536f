// Start-up, memory and idleness of a windowed program, measured from outside on an X display:
// the time from exec to the first top-level window mapped, peak resident memory, and the CPU
// time and wake-ups (context switches of all its threads) over an idle spell after start-up.
// usage: bench_startup SECONDS_IDLE PROGRAM...   (each PROGRAM once, in the order given)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

long statusField(const std::string& path, const std::string& field)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return 0;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        rest >> skip; // fields 3 to 13
    long utime = 0;
    long stime = 0;
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long wakeUps(pid_t pid)
{
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string status = tasks + "/" + entry->d_name + "/status";
            total += statusField(status, "voluntary_ctxt_switches:") +
                     statusField(status, "nonvoluntary_ctxt_switches:");
        }
        ::closedir(dir);
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup SECONDS_IDLE PROGRAM...\n");
        return 2;
    }
    const int idleSeconds = std::atoi(argv[1]);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    std::printf("program\tstartup_ms\tpeak_rss_kib\tidle_cpu_s\tidle_wakeups\n");
    for (int i = 2; i < argc; ++i) {
        const auto started = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(argv[i], argv[i], static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        double startupMs = -1;
        while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped) {
                startupMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                break;
            }
        }
        // Let start-up settle, then watch an idle spell.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuBefore = cpuSeconds(pid);
        const long wakeBefore = wakeUps(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double idleCpu = cpuSeconds(pid) - cpuBefore;
        const long idleWakeUps = wakeUps(pid) - wakeBefore;
        const long peak = statusField("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        // Drain the unmap and destroy notices before the next program starts.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x))
            std::free(event);
        std::printf("%s\t%.1f\t%ld\t%.2f\t%ld\n", argv[i], startupMs, peak, idleCpu, idleWakeUps);
        std::fflush(stdout);
    }
    xcb_disconnect(x);
    return 0;
}
