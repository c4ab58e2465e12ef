// The reader of the kernel's socket tables that finds who listens on the runtime's port: any bytes
// are read without a fault, every row is read on its own (a table split at a line feed gives the
// owners of its two parts), and the single owner agrees with the list of owners.

#include "FuzzSupport.h"

#include "localai/RuntimeListener.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    // The port: 11434 unless the first control byte asks for one of the next two bytes' choosing.
    quint16 port = 11434;
    if (input.takeBool())
        port = quint16((input.takeByte() << 8) | input.takeByte());
    const QByteArray table = input.rest();

    const QList<uint> owners = RuntimeListener::listenerOwnersInTable(table, port);
    FUZZ_CHECK(owners.size() <= table.count('\n') + 1);

    const std::optional<uint> owner = RuntimeListener::ownerInTable(table, port);
    if (owners.isEmpty()) {
        FUZZ_CHECK(!owner);
    } else {
        FUZZ_CHECK(owner);
        const bool allSame = std::all_of(owners.begin(), owners.end(), [&](uint o) { return o == owners.front(); });
        FUZZ_CHECK(*owner == (allSame ? owners.front() : RuntimeListener::mixedOwners));
    }

    // Rows are independent: the owners of the two parts around a line feed are those of the whole.
    const qsizetype split = table.indexOf('\n', table.size() / 2);
    if (split >= 0) {
        QList<uint> parts = RuntimeListener::listenerOwnersInTable(table.left(split), port);
        parts.append(RuntimeListener::listenerOwnersInTable(table.mid(split + 1), port));
        FUZZ_CHECK(parts == owners);
    }
    return 0;
}
