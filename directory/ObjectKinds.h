#pragma once

#include <array>

// Two numberings of the directory side. An object kind is what a directory
// identity makes of an entry from its objectClass values; an action id names
// what a "New" menu item or an edit request does. The tables give the icons
// (indexes into the main window's shared image list) and default actions.

enum TObjectKind : int {
  okUnclassified = 0,
  okUnused = 1,  // yielded by no classification
  okPosixAccount = 2,
  okSambaAccount = 3,
  okSambaComputer = 4,
  okPosixGroup = 5,
  okSambaGroupMapping = 6,
  okMailGroup = 7,
  okTransportTable = 8,
  okOrganizationalUnit = 9,
  okHost = 10,
  okLocality = 11,
  okGroupOfUniqueNames = 12,
  okAlias = 13,
  okSudoRole = 14,
  okSambaDomain = 15,
  okSambaIdPool = 16,
  okAdUser = 17,
  okAdComputer = 18,
  okAdContainer = 19,
  okAdGroup = 20,
  okClassSchema = 21,
  okAttributeSchema = 22,
  okSchemaContainer = 23,
  okConfigContainer = 24,
};
constexpr int ObjectKindCount = 25;

enum TActionId : int {
  aidNone = 0,
  aidNewRoot = 1,   // the "New" root of an action menu
  aidTemplate = 2,  // new entry from the template named by the menu item
  aidEntry = 3,
  aidUser = 4,
  aidComputer = 5,
  aidGroup = 6,
  aidMailingList = 7,
  aidTransportTable = 8,
  aidOrganizationalUnit = 9,
  aidHost = 10,
  aidLocality = 11,
  aidGroupOfUniqueNames = 12,
  aidAlias = 13,
  aidAdUser = 14,
  aidAdGroup = 15,
  aidAdComputer = 16,
  aidAdContainer = 17,
};
constexpr int ActionIdCount = 18;

// Icon of an entry made from a template that has no icon of its own.
constexpr int TemplateDefaultImage = 45;

// Object kind -> icon.
inline constexpr std::array<int, ObjectKindCount> ObjectImageTable = {
    2, 0, 4, 5, 7, 6, 39, 9, 15, 13, 22, 24, 35, 44, 21, 25, 26, 5, 7, 43, 39, 40, 41, 27, 42};

// Object kind -> the action that edits it; -1: none.
inline constexpr std::array<int, ObjectKindCount> ObjectActionTable = {
    -1, -1, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1, -1, 14, 16, 17, 15, -1, -1, -1, -1};

// Action id -> icon; -1: no icon of its own (action 2 shows the template's).
inline constexpr std::array<int, ActionIdCount> ActionImageTable = {
    -1, -1, -1, 2, 5, 7, 6, 9, 15, 13, 22, 24, 35, 44, 5, 39, 7, 43};
