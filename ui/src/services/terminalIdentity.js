// Terminal identity service: the page's view of the terminal's single identity row.
import { invokeCommand } from '../frame/commands.js';
import { LABEL_MAX, labelLength } from '../frame/stationLabel.js';

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isValidTerminalUuid(text) {
  return typeof text === 'string' && UUID_PATTERN.test(text);
}

export function generateTerminalUuid(cryptoImpl = globalThis.crypto) {
  if (cryptoImpl && typeof cryptoImpl.randomUUID === 'function') {
    return cryptoImpl.randomUUID().toLowerCase();
  }
  const randomNibble = () => {
    if (cryptoImpl && typeof cryptoImpl.getRandomValues === 'function') {
      return cryptoImpl.getRandomValues(new Uint8Array(1))[0] & 0x0f;
    }
    return Math.floor(Math.random() * 16);
  };
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = randomNibble();
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

function commandError(error, fallback) {
  const text = typeof error === 'string' ? error : error?.message;
  return new Error(text && String(text) !== '' ? String(text) : fallback);
}

function checkLabel(label, emptyText) {
  const trimmed = typeof label === 'string' ? label.trim() : '';
  if (trimmed === '') throw new Error(emptyText);
  if (labelLength(trimmed) > LABEL_MAX) throw new Error('Terminal name/label cannot exceed 32 characters.');
  return trimmed;
}

function cleanLocation(location) {
  if (typeof location !== 'string') return null;
  const trimmed = location.trim();
  return trimmed === '' ? null : trimmed;
}

export class TerminalIdentityService {
  constructor(invoke = invokeCommand) {
    this.invoke = invoke;
  }

  generateTerminalUuid() {
    return generateTerminalUuid();
  }

  async getTerminalIdentity() {
    try {
      const identity = await this.invoke('get_terminal_identity', {});
      return identity ?? null;
    } catch (error) {
      console.error('Failed to query terminal identity from native storage:', error);
      return null;
    }
  }

  async isTerminalInitialized() {
    const identity = await this.getTerminalIdentity();
    return Boolean(identity && identity.terminal_uuid);
  }

  async initializeTerminal(label, location, terminalUuid) {
    const terminalLabel = checkLabel(label, 'Terminal name/label is required.');
    const given = typeof terminalUuid === 'string' ? terminalUuid.trim() : '';
    const uuid = given === '' ? this.generateTerminalUuid() : given;
    if (!isValidTerminalUuid(uuid)) {
      throw new Error('Invalid UUID format generated for terminal.');
    }
    try {
      return await this.invoke('initialize_terminal', {
        terminalUuid: uuid,
        terminalLabel,
        terminalLocation: cleanLocation(location),
      });
    } catch (error) {
      throw commandError(error, 'Failed to initialize terminal in local database.');
    }
  }

  async updateTerminal(label, location) {
    const terminalLabel = checkLabel(label, 'Terminal name/label cannot be empty.');
    try {
      return await this.invoke('update_terminal_identity', {
        terminalLabel,
        terminalLocation: cleanLocation(location),
      });
    } catch (error) {
      throw commandError(error, 'Failed to update terminal information in local database.');
    }
  }
}

export const terminalIdentityService = new TerminalIdentityService();
