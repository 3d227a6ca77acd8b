// Doubly linked lists with a head node, as firmware keeps them. Insertion is
// at the tail, so list order is creation order and the first element is the
// preferred one.
#pragma once

#include "uefi/UefiBaseType.h"

struct LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16);

inline VOID InitializeListHead(LIST_ENTRY* Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

inline BOOLEAN IsListEmpty(const LIST_ENTRY* Head) { return (BOOLEAN)(Head->ForwardLink == Head); }

inline VOID InsertTailList(LIST_ENTRY* Head, LIST_ENTRY* Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

inline VOID InsertHeadList(LIST_ENTRY* Head, LIST_ENTRY* Entry) {
  Entry->ForwardLink = Head->ForwardLink;
  Entry->BackLink = Head;
  Head->ForwardLink->BackLink = Entry;
  Head->ForwardLink = Entry;
}

// Unlinks Entry and returns the entry that followed it.
inline LIST_ENTRY* RemoveEntryList(LIST_ENTRY* Entry) {
  LIST_ENTRY* Next = Entry->ForwardLink;
  Next->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Next;
  Entry->ForwardLink = Entry;
  Entry->BackLink = Entry;
  return Next;
}

inline LIST_ENTRY* GetFirstNode(const LIST_ENTRY* Head) { return Head->ForwardLink; }
inline LIST_ENTRY* GetNextNode(const LIST_ENTRY* Head, const LIST_ENTRY* Node) {
  (void)Head;
  return Node->ForwardLink;
}
// True when Node is the head itself, i.e. the walk has gone past the last element.
inline BOOLEAN IsNull(const LIST_ENTRY* Head, const LIST_ENTRY* Node) { return (BOOLEAN)(Head == Node); }

inline UINTN ListLength(const LIST_ENTRY* Head) {
  UINTN Count = 0;
  for (const LIST_ENTRY* Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
    Count++;
  }
  return Count;
}

// Record signatures are the first characters of a name packed little-endian
// into the record's 8-byte signature field.
constexpr UINT64 SIGNATURE_32(char A, char B, char C, char D) {
  return (UINT64)(UINT8)A | ((UINT64)(UINT8)B << 8) | ((UINT64)(UINT8)C << 16) | ((UINT64)(UINT8)D << 24);
}

// Reaches the record that contains a member (a list link or an embedded
// protocol) and checks the record's signature. A record whose signature does
// not match is not trusted: the result is NULL and callers treat it as a
// corrupted list or a foreign protocol instance.
template <typename RECORD, typename MEMBER>
RECORD* RecordFromMember(MEMBER* Member, UINTN MemberOffset, UINT64 Signature) {
  if (Member == NULL) {
    return NULL;
  }
  RECORD* Record = (RECORD*)((UINT8*)Member - MemberOffset);
  if (Record->Signature != Signature) {
    return NULL;
  }
  return Record;
}

#define CR(Member, RecordType, Field, Signature) \
  RecordFromMember<RecordType>((Member), offsetof(RecordType, Field), (Signature))
