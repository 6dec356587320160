// The daemon's task objects, built during static construction (their
// constructors touch nothing but their own members) and never destroyed
// before the process ends.
#include "Comm_Task.h"
#include "Diags_Task.h"
#include "Ext_Task.h"
#include "Init_Task.h"
#include "Input_Task.h"
#include "ORV_Glob.h"
#include "Recov_Task.h"
#include "Route_Task.h"
#include "Sys_Task.h"

Input_Task ORV_Glob::ORV_Input;
Init_Task ORV_Glob::ORV_Init;
Sys_Task ORV_Glob::ORV_Sys;
Recov_Task ORV_Glob::ORV_Recov;
Route_Task ORV_Glob::ORV_Route;
Diags_Task ORV_Glob::ORV_Diags;
Ext_Task ORV_Glob::ORV_Ext;
Comm_Task ORV_Glob::ORV_Commlayer;
