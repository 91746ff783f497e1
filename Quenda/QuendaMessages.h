/*
 * Defines the texts reported when a deciphering or unpacking step fails. Some lack a line break,
 * so two written in a row can share a line, as PlainFileNotCreated and DecipherFailed do.
 */
#pragma once
// The library's texts on standard error, in one place. "%d" stands for a number.
namespace quenda::messages {

inline constexpr const char* CipherNotCreated = "\t ErrOr .idea2..";
inline constexpr const char* CipheredFileNotOpened = "\t ERREUR_OPEN_CYPHERED_FILE...\n";
inline constexpr const char* PlainFileNotCreated = "\t ERREUR_OUVERTURE_FICHIER_DECRYPTE ...";
// Reported when memory runs out; the wording is that of PlainFileWriteFailed without its "K9"
// prefix.
inline constexpr const char* BuffersNotAllocated = "\t ERREUR_ECRITURE_DECRYPTAGE ...";
inline constexpr const char* PlainFileWriteFailed = "K9 --> ERREUR_ECRITURE_DECRYPTAGE \n";
inline constexpr const char* CipheredFileReadFailed = "K9 --> ERREUR_LECTURE_CRYPTAGE \n";
inline constexpr const char* DecipherFailed = "\t --->  ERROR DecrypterFichier\n";
inline constexpr const char* UnzipFailed = "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - ";
inline constexpr const char* TargetNotWritable = "ERREUR_ECRITURE_FICHIER_DECOMPRESSE -- ";

}  // namespace quenda::messages
