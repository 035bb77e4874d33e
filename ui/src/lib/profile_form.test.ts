// The saved-server form: port and host checks, when it may connect, and what is saved.
import { describe, expect, it } from 'vitest';
import { canConnect, digitsOnly, formValues, isCustomColor, isFormValid, saveArgs, type FormValues } from './profile_form';
import type { Profile } from './types';

const saved: Profile = { id: 7, name: 'Main', host: 'rust.example', port: 28016, hasPassword: true, lastUsed: null, color: '#F5C344' };

describe('server form', () => {
  it('starts with the defaults for a new server', () => {
    expect(formValues(null)).toEqual({ name: '', host: '127.0.0.1', port: '28016', password: '', remember: true, color: null });
  });

  it.each([
    { name: 'defaults', change: {}, valid: true },
    { name: 'port 0', change: { port: '0' }, valid: false },
    { name: 'port 65535', change: { port: '65535' }, valid: true },
    { name: 'port 65536', change: { port: '65536' }, valid: false },
    { name: 'empty port', change: { port: '' }, valid: false },
    { name: 'blank host', change: { host: '   ' }, valid: false },
  ])('validity: $name', ({ change, valid }) => {
    const v: FormValues = { ...formValues(null), password: 'pw', ...change };
    expect(isFormValid(v)).toBe(valid);
    expect(canConnect(v, null)).toBe(valid);
  });

  it('keeps digits only in the port field', () => {
    expect(digitsOnly(' 28a0-16')).toBe('28016');
  });

  it('connects a new server only with a typed password', () => {
    expect(canConnect(formValues(null), null)).toBe(false);
    expect(canConnect({ ...formValues(null), password: 'x' }, null)).toBe(true);
  });

  it('connects an edited server with its saved password while it is remembered', () => {
    const v = formValues(saved);
    expect(canConnect(v, saved)).toBe(true);
    expect(canConnect({ ...v, remember: false }, saved)).toBe(false);
  });

  it.each([
    { name: 'blank password kept', change: {}, password: null },
    { name: 'new password saved', change: { password: 'new' }, password: 'new' },
    { name: 'not remembered removes it', change: { remember: false, password: 'typed' }, password: '' },
  ])('saving: $name', ({ change, password }) => {
    const args = saveArgs({ ...formValues(saved), host: '  rust.example ', ...change }, saved.id);
    expect(args).toEqual({ id: 7, name: 'Main', host: 'rust.example', port: 28016, password, color: '#F5C344' });
  });

  it('treats a preset in capitals as a preset and anything else as custom', () => {
    expect(isCustomColor('#F5C344')).toBe(false);
    expect(isCustomColor('#123456')).toBe(true);
    expect(isCustomColor(null)).toBe(false);
  });
});
