// The byte access the loop chunk readers and writers need: read, write, seek, size, truncate
// and a durability barrier, over a POSIX descriptor or a memory image (tests and the fuzzer,
// with injected short reads and failing writes). Private to the loop chunk code: the kernel's
// RIFF chunk functions work on platform file handles only, where no memory image with failures
// at chosen bytes can sit, so the chunk code and its failure-injection tests stay on this.
#pragma once

#include <cstdint>
#include <vector>

class LoopChunkFile {
public:
    virtual ~LoopChunkFile() = default;
    // False on an error; `got` tells how many bytes came (fewer at the end of the file).
    virtual bool Read(void* buf, uint32_t n, uint32_t* got) = 0;
    // False unless all n bytes were written.
    virtual bool Write(const void* buf, uint32_t n) = 0;
    virtual bool Seek(uint64_t pos) = 0;
    virtual uint64_t Tell() const = 0;
    virtual uint64_t Size() const = 0;
    virtual bool Truncate(uint64_t size) = 0;
    virtual bool Sync() = 0;
};

// Over an open descriptor (not owned).
class LoopChunkFdFile final : public LoopChunkFile {
public:
    explicit LoopChunkFdFile(int fd) : fd_(fd) {}
    bool Read(void* buf, uint32_t n, uint32_t* got) override;
    bool Write(const void* buf, uint32_t n) override;
    bool Seek(uint64_t pos) override;
    uint64_t Tell() const override { return pos_; }
    uint64_t Size() const override;
    bool Truncate(uint64_t size) override;
    bool Sync() override;

private:
    int fd_;
    uint64_t pos_ = 0;
};

// Over a byte vector; `writeBudget` bytes may be written before writes start failing
// (a failing write stores nothing), `readBudget` likewise for reads.
class LoopChunkMemFile final : public LoopChunkFile {
public:
    explicit LoopChunkMemFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Read(void* buf, uint32_t n, uint32_t* got) override;
    bool Write(const void* buf, uint32_t n) override;
    bool Seek(uint64_t pos) override;
    uint64_t Tell() const override { return pos_; }
    uint64_t Size() const override { return bytes_.size(); }
    bool Truncate(uint64_t size) override;
    bool Sync() override { return true; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    uint64_t writeBudget = UINT64_MAX;
    uint64_t readBudget = UINT64_MAX;

private:
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
};
