// The reading of the desktop's autostart entry (whether the desktop turned it off inside the file):
// any bytes are read without a crash, and a [Desktop Entry] group that ends the file decides.

#include "FuzzSupport.h"

#include "system/LaunchAtLoginService.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)LaunchAtLoginService::autostartEntryIsEnabled(bytes);
    // Later keys win: whatever came before, a closing group that turns the entry off turns it off,
    // and one that turns it back on turns it on.
    FUZZ_CHECK(!LaunchAtLoginService::autostartEntryIsEnabled(bytes + "\n[Desktop Entry]\nHidden=true\n"));
    FUZZ_CHECK(!LaunchAtLoginService::autostartEntryIsEnabled(bytes + "\n[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));
    FUZZ_CHECK(LaunchAtLoginService::autostartEntryIsEnabled(
        bytes + "\n[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n"));
    return 0;
}
