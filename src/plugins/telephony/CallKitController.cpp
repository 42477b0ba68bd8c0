/*
 * Sorts each reported call change by its outgoing, connected and ended flags, then logs and posts
 * the matching states. The tests run in a fixed order and share isOutgoing_, which lets the
 * dialling step silence the ringing step after it.
 */
#include "plugins/telephony/CallKitController.h"

#include <iostream>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace {

void write(const char* line) { std::cout << line << std::endl; }

void announce(const char* state) {
  lumora::NotificationCenter::defaultCenter().post(kCallStateNotification, std::string(state));
}

}  // namespace

std::shared_ptr<CallKitController> CallKitController::create(lumora::Device& device) {
  auto controller = std::make_shared<CallKitController>(Passkey{});
  controller->callObserver_ = lumora::CallObserver::create(device);
  // Needs the finished shared_ptr, so this cannot move into the constructor.
  controller->callObserver_->setDelegate(controller, lumora::DelegateQueue::Main);
  return controller;
}

void CallKitController::callObserver(lumora::CallObserver&, const lumora::Call& call) {
  // Every step looks at the same change; more than one may apply.
  write("通知発生");
  // Must precede the ringing test: a fresh outgoing call satisfies both, so the flag set here is
  // consumed there in the same pass and only "dialing" is posted.
  if (call.outgoing && !call.hasConnected) {
    write("発信:Dialing");
    announce("dialing");
    isOutgoing_ = true;
  }
  if (!call.hasConnected && !call.hasEnded) {
    if (isOutgoing_) {
      write("着信:Incoming(発信の処理過程なのでスキップ)");
      isOutgoing_ = false;
    } else {
      write("着信:Incoming");
      announce("incoming");
    }
  }
  if (call.hasConnected && !call.hasEnded) {
    write("受話:Connected");
    announce("connected");
  }
  if (call.hasConnected && call.hasEnded) {
    write("切断:Disconnected");
    announce("disconnected");
    isOutgoing_ = false;
  }
}
