/*
 * Makes the launch view fully opaque after the base class's load step.
 */
#include "app/MainViewController.h"

void MainViewController::viewDidLoad() {
  LMRViewController::viewDidLoad();
  // Without a launch view, nothing changes.
  if (auto launch = launchView()) launch->setAlpha(1);
}
