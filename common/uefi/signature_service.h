// The platform's signature service: PKCS#7 Authenticode checks against database
// entries and Authenticode digests over ranges of an image held in memory.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID SIGNATURE_SERVICE_PROTOCOL_GUID = {
    0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};

// Hash algorithms (UEFI specification, "EFI Hash Protocol").
constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA1_GUID = {
    0x2AE9D80F, 0x3FB2, 0x4095, {0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6}};
constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = {
    0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}};
constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = {
    0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}};

// Operation codes of VerifySignedData.
constexpr UINT8 SIGNATURE_OP_CLOSE = 0;             // release what was kept for the signed data
constexpr UINT8 SIGNATURE_OP_DB = 1;                // accepted by an allowed certificate
constexpr UINT8 SIGNATURE_OP_DIGEST_ALGORITHM = 6;  // which digest the signature covers
constexpr UINT8 SIGNATURE_OP_DBX = 12;              // matched by a forbidden entry
constexpr UINT8 SIGNATURE_OP_DBT = 16;              // time stamp verified, signing time returned
constexpr UINT8 SIGNATURE_OP_SIGNER_CHAIN = 17;     // audit: the signer's chain
constexpr UINT8 SIGNATURE_OP_OTHER_CERTS = 18;      // audit: carried certificates off the chain

// Flags passed with each operation.
constexpr UINT32 SIGNATURE_FLAGS_NONE = 0;              // SIGNATURE_OP_CLOSE
constexpr UINT32 SIGNATURE_FLAGS_DIGEST_ALGORITHM = 1;  // SIGNATURE_OP_DIGEST_ALGORITHM
constexpr UINT32 SIGNATURE_FLAGS_IMAGE_SIGNATURE = 3;   // the database checks and the audit lists

// Digest algorithm codes written by SIGNATURE_OP_DIGEST_ALGORITHM.
constexpr UINT8 SIGNATURE_DIGEST_SHA1 = 0;
constexpr UINT8 SIGNATURE_DIGEST_SHA256 = 1;
constexpr UINT8 SIGNATURE_DIGEST_SHA384 = 2;
constexpr UINT8 SIGNATURE_DIGEST_SHA512 = 3;

struct SIGNATURE_SERVICE_PROTOCOL;

using SIGNATURE_SERVICE_VERIFY_SIGNED_DATA = EFI_STATUS(EFIAPI*)(SIGNATURE_SERVICE_PROTOCOL* This,
                                                                 const void* SignedData, UINTN SignedDataSize,
                                                                 const void* TrustedCert, UINTN TrustedCertSize,
                                                                 void** Data, UINTN* DataSize, UINT8 Operation,
                                                                 UINT32 Flags);

using SIGNATURE_SERVICE_DIGEST_RANGES = EFI_STATUS(EFIAPI*)(SIGNATURE_SERVICE_PROTOCOL* This,
                                                            const EFI_GUID* HashAlgorithm, UINTN RangeCount,
                                                            const UINT64* RangeAddresses, const UINTN* RangeLengths,
                                                            UINT8* Digest);

struct SIGNATURE_SERVICE_PROTOCOL {
  void* Reserved;  // not called by the drivers
  SIGNATURE_SERVICE_VERIFY_SIGNED_DATA VerifySignedData;
  SIGNATURE_SERVICE_DIGEST_RANGES DigestRanges;
};
static_assert(sizeof(SIGNATURE_SERVICE_PROTOCOL) == 24);
static_assert(offsetof(SIGNATURE_SERVICE_PROTOCOL, VerifySignedData) == 8);
static_assert(offsetof(SIGNATURE_SERVICE_PROTOCOL, DigestRanges) == 16);

EFI_PROTOCOL_GUID_OF(SIGNATURE_SERVICE_PROTOCOL, SIGNATURE_SERVICE_PROTOCOL_GUID)
