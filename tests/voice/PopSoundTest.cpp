#include "voice/PopSound.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace {

// The start-of-recording sound ships inside the program as a short 16-bit PCM WAV that the
// sound-effect player can read.
TEST(PopSoundTest, TheSoundIsAShortPcmWaveInsideTheProgram)
{
    QFile file(QStringLiteral(":/sounds/pop.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
    EXPECT_EQ(bytes.mid(8, 4), QByteArray("WAVE"));
    EXPECT_EQ(bytes.mid(20, 2), QByteArray("\x01\x00", 2));  // PCM
    EXPECT_EQ(bytes.mid(34, 2), QByteArray("\x10\x00", 2));  // 16 bits a sample
    EXPECT_LT(bytes.size(), 64 * 1024);
}

}  // namespace
