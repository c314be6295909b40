#pragma once
// What the workstation program plugs into its main window: the factories of the pages, the
// search and the first administrator's dialog, the report functions, and the handlers of the
// offline update package and of the import of central-database data.

// Fills MainFormParts() as the program Ardmoor runs with it; before the main window is made.
void RegisterArdmoorParts();
