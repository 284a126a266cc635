// The wait of a stop's drain: a thread that waits until the remote data
// service's connections have ended or the drain's time is up, and then posts
// the drain's end to the console's thread. The service is borrowed and must
// outlive the drain. Owned by the console while the service drains; made and
// destroyed on the console's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "host/TConsolePoster.h"
#include "service/TRmodbSvr.h"

class TServiceDrain {
 public:
  // Starts the service's drain; ended runs on the console's thread once it
  // is over, unless the drain was destroyed first.
  TServiceDrain(TRmodbSvr& service, std::chrono::seconds timeout, TConsolePoster& poster,
                std::function<void()> ended);
  // Ends the wait, logs the drain's end and waits for the thread.
  ~TServiceDrain();
  TServiceDrain(const TServiceDrain&) = delete;
  TServiceDrain& operator=(const TServiceDrain&) = delete;

 private:
  TRmodbSvr& Service;
  // Alive while the drain is: the end posted by the thread checks it on the
  // console's thread before it runs.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
  std::thread Waiter;
};
