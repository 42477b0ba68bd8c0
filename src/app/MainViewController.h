// The application's main screen: the framework's view controller with the launch
// view visible from the first frame until the first page has loaded, whose web
// view's console reaches LMRConsole.
#pragma once

#include "bridge/LMRViewController.h"

class MainViewController : public LMRViewController {
 public:
  void viewDidLoad() override;

 protected:
  // Installs the console forwarding on a WebKit web view.
  void didCreateWebViewEngine() override;
};
