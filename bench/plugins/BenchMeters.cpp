// The meter library of the benchmarks (libmeters.so): meters whose collect() returns at once,
// registered as "BenchMeterA" ... "BenchMeterD".
#include <lm/Meter.h>
#include <lm/PluginRegistration.h>

#include <utility>

namespace {

class BenchMeter : public Meter {
  public:
    explicit BenchMeter(MeterInfo info) : Meter(std::move(info)) {}
    void collect() override {}
};

}  // namespace

LM_REGISTER_METER(BenchMeter, "BenchMeterA");
LM_REGISTER_METER(BenchMeter, "BenchMeterB");
LM_REGISTER_METER(BenchMeter, "BenchMeterC");
LM_REGISTER_METER(BenchMeter, "BenchMeterD");
