/*
 * Keeps the latest visibility and the whole history of progress and colours set on a gauge; the
 * second argument of setProgress is dropped.
 */
#pragma once

#include <vector>

#include "report/Frontend.h"

namespace pindrel::test {

class RecordingGauge : public Gauge {
  public:
    bool visible = false;
    std::vector<int> progress;
    std::vector<GaugeColor> colors;

    void setGaugeVisible(bool v) override { visible = v; }
    void setGaugeColor(GaugeColor c) override { colors.push_back(c); }
    void setProgress(int percent, std::int32_t) override { progress.push_back(percent); }
};

} // namespace pindrel::test
