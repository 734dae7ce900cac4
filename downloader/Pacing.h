#pragma once

namespace downloader::pacing
{
    /** The pace the Downloader keeps with the pedal, which counts on it: the
        pedal erases its firmware for 20 s after the erase message, and takes
        a data message only once it has written the one before. The
        simulator's report gives them too, for the benchmark. */
    constexpr int eraseStepMs = 500;
    constexpr int eraseSteps = 40;
    constexpr int autoUpdatePackagePauseMs = 100;
    constexpr int interactivePackagePauseMs = 125;
} // namespace downloader::pacing
