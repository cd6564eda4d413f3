// A device of one real output port, for the engine's tests that play through a driver's port
// (the wave port, the null port) instead of the test driver's hand-pulled ones.
#pragma once

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/engine/tests/testdriver.h"

namespace drvtest {

class OnePortDevice : public KwTestAudioDevice {
public:
    OnePortDevice(IKWAudioOutPort* port, int framesPerBuffer) : KwTestAudioDevice(0, framesPerBuffer), port_(port) {
        port_->AddRef();
    }
    ~OnePortDevice() override { port_->Release(); }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        return PortEnum_ConstructOutFromList({port_}, out);
    }
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) override {
        if (outputs) *outputs = 1;
        if (inputs) *inputs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME* t) override { return port_->GetPositionTime(t); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override { return port_->GetPosition(frames); }

private:
    IKWAudioOutPort* port_;
};

}  // namespace drvtest
