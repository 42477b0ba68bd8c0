// The application's main screen: the framework's view controller with the launch
// view visible from the first frame until the first page has loaded.
#pragma once

#include "bridge/LMRViewController.h"

class MainViewController : public LMRViewController {
 public:
  void viewDidLoad() override;
};
