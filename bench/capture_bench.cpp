// Screen-capture benchmark: grabs a rectangle of the X display at 30 and 60 fps for a
// while and prints how many frames were delivered and skipped, and how much CPU time
// one second of capture costs. Needs an X display (DISPLAY); not part of the tests.
//
//   capture_bench [--duration SECONDS] [--width W] [--height H] [--rates 30,60]
#include "bench_support.h"
#include "platform/capture/X11ScreenGrabber.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::cpuSeconds;

// The defaults that stand for each flag left out; `rates` lists the frame rates to measure, one
// run after another.
struct Options
{
    double duration = 10.0;
    int width = 1920;
    int height = 1080;
    std::vector<int> rates{30, 60};
};

// Takes arguments in pairs of flag and value, and answers false for an unknown flag or one without
// a value. Text that is not a number becomes 0 in atoi or atof, so a bad size or duration is
// caught by the check at the end.
bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        if (arg == "--duration")
            options.duration = std::atof(value);
        else if (arg == "--width")
            options.width = std::atoi(value);
        else if (arg == "--height")
            options.height = std::atoi(value);
        else if (arg == "--rates") {
            // The given list replaces the default rates instead of adding to them.
            options.rates.clear();
            // atoi stops at the comma: "30,60" gives 30, p moves on to "60", gives 60, and with no
            // comma left p lands on the terminator and ends the loop.
            for (const char *p = value; *p;) {
                options.rates.push_back(std::atoi(p));
                const char *comma = std::strchr(p, ',');
                p = comma ? comma + 1 : p + std::strlen(p);
            }
        } else
            return false;
        // Steps over the value; the loop's own increment then reaches the next flag.
        ++i;
    }
    return options.duration > 0 && options.width > 0 && options.height > 0 && !options.rates.empty();
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--duration SECONDS] [--width W] [--height H] [--rates 30,60]\n", argv[0]);
        return 2;
    }
    std::printf("%-6s %-11s %10s %10s %10s %16s %s\n", "fps", "size", "seconds", "delivered", "skipped", "cpu-s/captured-s",
                "transport");
    for (int rate : options.rates) {
        X11ScreenGrabber grabber;
        if (Error error = grabber.open({QRect(0, 0, options.width, options.height), rate, true, true})) {
            std::fprintf(stderr, "cannot capture: %s\n", qPrintable(error.description()));
            return 1;
        }
        // Read after open(), so setting up the grabber is not counted.
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // run() holds this thread, so another one has to call stop() when the time is up.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(options.duration));
            grabber.stop();
        });
        // The empty handler adds almost no work of its own to the measured cost.
        const Error error = grabber.run([](const SampleBuffer &) {});
        // Joined before the error return below, since destroying a joinable std::thread ends the
        // program.
        stopper.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        if (error) {
            std::fprintf(stderr, "capture ended: %s\n", qPrintable(error.description()));
            return 1;
        }
        const ScreenGrabStatistics statistics = grabber.statistics();
        // CPU time is divided by measured wall time: 0.5 s over 10 s prints 0.050.
        std::printf("%-6d %5dx%-5d %10.2f %10llu %10llu %16.3f %s\n", rate, options.width, options.height, wall,
                    static_cast<unsigned long long>(statistics.framesDelivered),
                    static_cast<unsigned long long>(statistics.framesSkipped), cpu / wall,
                    grabber.usesSharedMemory() ? "MIT-SHM" : "GetImage");
    }
    return 0;
}
