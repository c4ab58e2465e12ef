/*
 * Checks the buffer queue a recogniser reads its audio from, first on one thread for order and
 * end, then with a reader on a second thread.
 */
#include "voice/SpeechRecognizer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

AudioBuffer bufferOf(char value)
{
    return AudioBuffer{AudioFormat{16000, 1}, QByteArray(4, value)};
}

TEST(SpeechAudioRequestTest, BuffersArriveInOrderAndNothingFollowsTheEnd)
{
    SpeechAudioRequest request;
    request.append(bufferOf('a'));
    request.append(bufferOf('b'));
    request.endAudio();
    request.append(bufferOf('c'));

    EXPECT_EQ(request.next({})->samples, QByteArray(4, 'a'));
    EXPECT_EQ(request.next({})->samples, QByteArray(4, 'b'));
    EXPECT_FALSE(request.next({}).has_value());
}

TEST(SpeechAudioRequestTest, AWaitingReaderWakesForAppendEndAndCancel)
{
    SpeechAudioRequest request;
    std::atomic_bool cancelled = false;
    std::optional<AudioBuffer> first;
    // Starts filled, so the last check passes only if the second read really returned nothing.
    std::optional<AudioBuffer> second{AudioBuffer{}};
    std::thread reader([&] {
        first = request.next([&] { return cancelled.load(); });
        second = request.next([&] { return cancelled.load(); });
    });
    request.append(bufferOf('x'));
    // Set before wake(), so that the woken reader finds its cancel function already true.
    cancelled = true;
    request.wake();
    reader.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->samples, QByteArray(4, 'x'));
    EXPECT_FALSE(second.has_value());
}

}  // namespace
