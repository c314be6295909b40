#pragma once
// Puts the options page and the users page into the main window's registry of pages.

void RegisterAdminPages();
