// The reader of the runtime record and of a process's stat line: any bytes are read without a fault,
// a record read back is whole (a positive process number, a program, a boot), and writing it out
// and reading it again gives the same record.

#include "FuzzSupport.h"

#include "localai/RuntimeProcessRecord.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const bool asStat = input.takeBool();
    const QByteArray text = input.rest();
    if (asStat) {
        (void)RuntimeProcessRecord::startTimeInStat(text);
        return 0;
    }
    const std::optional<RuntimeProcessRecord::Record> record = RuntimeProcessRecord::fromJson(text);
    if (record) {
        FUZZ_CHECK(record->pid > 0);
        FUZZ_CHECK(!record->program.isEmpty() && !record->bootId.isEmpty());
        FUZZ_CHECK(RuntimeProcessRecord::fromJson(RuntimeProcessRecord::toJson(*record)) == record);
    }
    return 0;
}
