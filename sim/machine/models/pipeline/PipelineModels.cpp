/*
 * Sets up the pipeline device models on a machine and holds the helpers their register hooks
 * share. Construction declares the registers and ports of transcoders, pipes, planes and VGA; from
 * then on the work happens in hooks run by register and port accesses. The hooks take the time
 * from the access trace, report broken rules to the fault log and record state changes as events.
 * Pipe C's declarations are wrapped so that power well 4 gates their writes.
 */
#include "sim/machine/models/pipeline/PipelineModels.h"

#include <stdexcept>

#include "sim/machine/models/pipeline/PipelineRegisters.h"

namespace sim {

namespace pipeline {

std::string TranscoderName(unsigned transcoder) {
  static const char* const kNames[kFrameSources] = {"A", "B", "C", "EDP", "DSI 0", "DSI 1"};
  return transcoder < kFrameSources ? kNames[transcoder] : "?";
}

}  // namespace pipeline

using namespace pipeline;

PipelineModels::PipelineModels(Machine& machine) : machine_(machine) {
  DeclareTranscoders();
  DeclarePipes();
  DeclarePlanes();
  DeclareVga();
}

double PipelineModels::Now() const { return static_cast<double>(machine_.AccessTrace().Now()); }

void PipelineModels::Rule(uint32_t offset, const std::string& rule) const {
  machine_.Faults().ReportRule(offset, Regs().NameOf(offset), rule);
}

void PipelineModels::Event(const std::string& model, const std::string& event) const {
  machine_.Events().Record(model, event);
}

bool PipelineModels::PipeCWriteRefused(const RegisterWrite& write) const {
  if ((Regs().Peek(kPowerWellControl) & kPowerWell4State) != 0) {
    return false;
  }
  Rule(write.offset, "pipe C is in power well 4, which is off");
  return true;
}

// Instance 2 is pipe C, or the plane or transcoder of the same letter. A refused write returns the
// old value and skips the inner hook, so it causes no event and no state change. Reads are not
// gated.
RegisterDecl PipelineModels::PipeCDecl(RegisterDecl decl, unsigned instance) {
  if (instance != 2) {
    return decl;
  }
  WriteHook inner = decl.onWrite;
  decl.onWrite = [this, inner](const RegisterWrite& write) {
    if (PipeCWriteRefused(write)) {
      return write.old;
    }
    return inner ? inner(write) : write.merged;
  };
  return decl;
}

void PipelineModels::SetTranscoderNeverReportsEnabled(unsigned transcoder, bool on) {
  transcoders_.at(transcoder).neverOn = on;
}

void PipelineModels::SetTranscoderNeverReportsDisabled(unsigned transcoder, bool on) {
  transcoders_.at(transcoder).neverOff = on;
}

void PipelineModels::SetNoVblank(unsigned pipe, bool on) {
  // Blanks that began before the switch are recorded under the old setting first.
  SettleAllVblanks();
  pipes_.at(pipe).noVblank = on;
}

PipelineModels& InstallPipelineModels(Machine& machine) { return machine.EmplaceModel<PipelineModels>(); }

PipelineModels& PipelineModelsOf(Machine& machine) {
  for (const auto& model : machine.Models()) {
    if (auto* pipeline = dynamic_cast<PipelineModels*>(model.get())) {
      return *pipeline;
    }
  }
  throw std::logic_error("the machine has no pipeline models");
}

}  // namespace sim
