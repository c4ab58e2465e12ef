#pragma once

#include <functional>

// The short "pop" played when push-to-talk starts recording, so the user knows to start talking.
// The sound is made on its first play (on the main thread); a computer without a sound server
// plays nothing.
std::function<void()> makePopSound();
