#pragma once
// The host's view of an instance's preset list: a list of programs and the current program.

namespace orbPlugin {

class IProgramChangeInterface {
public:
    virtual ~IProgramChangeInterface() = default;
    // [any thread] Loads the program of that index.
    virtual bool setProgram(int index) = 0;
    // [any thread]
    virtual int getProgram() = 0;
};

class IProgramListInterface {
public:
    virtual ~IProgramListInterface() = default;
    // [any thread]
    virtual int getProgramCount() = 0;
    // [any thread] Copies the program's name (UTF-8, zero-terminated) into buffer; see the
    // implementations for the size protocol.
    virtual bool getProgramName(int index, char* buffer, unsigned* size) = 0;
    // [any thread] The same with the program's folders in front.
    virtual bool getProgramPath(int index, char* buffer, unsigned* size) = 0;
};

} // namespace orbPlugin
