// The saved-server form: its values, checks and the arguments of `profile_save`.
import type { Profile } from './types';

export const PRESET_COLORS = [
  '#2f6fb7',
  '#00a8fc',
  '#1abc9c',
  '#23a55a',
  '#f5c344',
  '#f2803a',
  '#f23f43',
  '#e84393',
  '#8e5cd9',
  '#a0673d',
  '#607d8b',
] as const;

/** Where the system colour picker starts when no colour is chosen. */
export const PICKER_START = '#2f6fb7';

export interface FormValues {
  name: string;
  host: string;
  /** Digits only. */
  port: string;
  password: string;
  remember: boolean;
  color: string | null;
}

/** The form's values for a new server, or for editing `profile`. */
export function formValues(profile: Profile | null): FormValues {
  return {
    name: profile?.name ?? '',
    host: profile?.host ?? '127.0.0.1',
    port: profile ? String(profile.port) : '28016',
    password: '',
    remember: true,
    color: profile?.color ?? null,
  };
}

/** The port field keeps digits only. */
export function digitsOnly(text: string): string {
  return text.replace(/\D/g, '');
}

/** A whole number from 1 to 65535. */
export function isPortValid(port: string): boolean {
  if (!/^\d+$/.test(port)) return false;
  const n = Number(port);
  return n >= 1 && n <= 65535;
}

export function isFormValid(v: FormValues): boolean {
  return v.host.trim() !== '' && isPortValid(v.port);
}

/** Valid, and a password is typed or the saved one is kept. */
export function canConnect(v: FormValues, editing: Profile | null): boolean {
  return isFormValid(v) && (v.password !== '' || (editing?.hasPassword === true && v.remember));
}

/** True when the colour is none of the presets (the custom swatch shows as chosen). */
export function isCustomColor(color: string | null): boolean {
  return color !== null && !PRESET_COLORS.some((c) => c === color.toLowerCase());
}

export interface SaveArgs {
  [key: string]: unknown;
  id: number | null;
  name: string;
  host: string;
  port: number;
  password: string | null;
  color: string | null;
}

/**
 * The arguments of `profile_save`. With "Remember password" on, the typed password, or null to
 * keep the saved one; with it off, the empty text, which removes a saved password.
 */
export function saveArgs(v: FormValues, id: number | null): SaveArgs {
  return {
    id,
    name: v.name,
    host: v.host.trim(),
    port: Number(v.port),
    password: v.remember ? (v.password === '' ? null : v.password) : '',
    color: v.color,
  };
}
