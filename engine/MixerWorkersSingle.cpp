// Single-threaded stand-in for the mixer workers until the worker threads
// exist: the render loop renders every record on its own thread.

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

void StartMixerWorkers(TSongEngine* song) {
  song->WorkerCount = 1;
  song->MultiThreaded = kFalse;
  for (auto& worker : song->Workers) worker = nullptr;
}

void StopMixerWorkers(TSongEngine* song) {
  song->WorkerCount = 0;
  song->MultiThreaded = kFalse;
}

}  // namespace morvandelisk
