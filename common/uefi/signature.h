// Signature databases and image certificates (UEFI specification, "Signature
// Database", "WIN_CERTIFICATE", "Variable Services" authenticated variables).
#pragma once

#include "common/uefi/base.h"

// Vendor of "db", "dbx" and "dbt"; also the image execution information table.
constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// Signature types.
constexpr EFI_GUID EFI_CERT_SHA1_GUID = {0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};
constexpr EFI_GUID EFI_CERT_X509_GUID = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};
// CertType of a WIN_CERTIFICATE_UEFI_GUID holding PKCS#7 signed data.
constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};

// EFI_SIGNATURE_LIST: header, SignatureHeaderSize bytes, then entries of
// SignatureSize bytes each (EFI_SIGNATURE_DATA).
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16);
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24);

// EFI_SIGNATURE_DATA: owner, then SignatureSize - 16 bytes of data.
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[1];
};
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16);

// WIN_CERTIFICATE: each certificate table entry starts with this header.
struct WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);

constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
constexpr UINT16 WIN_CERT_TYPE_EFI_PKCS115 = 0x0EF0;
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

// WIN_CERTIFICATE_UEFI_GUID: the header, a CertType GUID, then the certificate data.
struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  UINT8 CertData[1];
};
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8);
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData) == 24);

// EFI_VARIABLE_AUTHENTICATION_2: the head of a time-based authenticated write.
struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16);
